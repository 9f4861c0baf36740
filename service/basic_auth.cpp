/*
 * Checks logins against bcrypt hashes and works out how long a client address must wait after
 * failures. A login first goes through the cache of keyed digests; on a miss it costs one bcrypt
 * run, and a success adds its digest to the cache. The throttle is separate: it keeps a failure
 * count and the time of the last failure per address, from which both the delay of an answer and
 * the time of the next check follow. Each class guards its changing state with its own mutex.
 */
#include "service/basic_auth.h"

#include <crypt.h>
#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace service {

namespace {

constexpr size_t kBcryptLength = 60;
// Successes kept per configuration: a handful of scrapers and people.
constexpr size_t kMaxAccepted = 256;

bool is_bcrypt_letter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '/';
}

// The result of crypt for `password` under `setting` (a hash or a salt), or
// an empty text when crypt refuses.
std::string crypt_text(std::string_view password, const std::string& setting) {
  // crypt_data is some 32 KiB: one per call, not on a worker's stack.
  auto data = std::make_unique<crypt_data>();
  // crypt_rn needs a terminated string, which a string_view does not promise. Given a stored hash
  // as the setting, it takes prefix, cost and salt from it, so the right password gives back that
  // same hash.
  const std::string phrase(password);
  const char* result = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  if (result == nullptr || result[0] == '*') return {};
  return result;
}

// Reads the two digits after the prefix: "$2b$12$..." gives 12. The hash must have passed
// bcrypt_hash_fault, since stoi throws on anything but a number.
int bcrypt_cost(std::string_view hash) { return std::stoi(std::string(hash.substr(4, 2))); }

// A hash of a random password at `cost`, checked in place of an unknown
// user's so that both cost the same time.
std::string decoy_hash(int cost) {
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt.data(),
                       static_cast<int>(salt.size())) == nullptr)
    throw std::runtime_error("crypt_gensalt_rn failed for bcrypt");
  // Written as 32 hex digits because raw bytes could hold a NUL, where crypt would stop reading.
  std::array<uint8_t, 16> password{};
  gnutls_rnd(GNUTLS_RND_NONCE, password.data(), password.size());
  std::string phrase;
  for (uint8_t byte : password) phrase += fmt::format("{:02x}", byte);
  return crypt_text(phrase, salt.data());
}

}  // namespace

std::optional<std::string> bcrypt_hash_fault(std::string_view hash) {
  const bool known_prefix =
      hash.starts_with("$2y$") || hash.starts_with("$2b$") || hash.starts_with("$2a$");
  if (!known_prefix) return "not a bcrypt hash (it must start with $2y$, $2b$ or $2a$)";
  // The length is checked before any fixed position is read, and the digits before bcrypt_cost
  // converts them.
  if (hash.size() != kBcryptLength) return "a bcrypt hash has 60 characters";
  const bool cost_digits = std::isdigit(static_cast<unsigned char>(hash[4])) &&
                           std::isdigit(static_cast<unsigned char>(hash[5])) && hash[6] == '$';
  if (!cost_digits) return "the bcrypt hash has no cost after its prefix";
  const int cost = bcrypt_cost(hash);
  if (cost < 4 || cost > 31) return fmt::format("bcrypt cost {} is not between 4 and 31", cost);
  // The first 7 characters are prefix, cost and "$"; the 53 left are salt and digest.
  if (!std::all_of(hash.begin() + 7, hash.end(), is_bcrypt_letter))
    return "the bcrypt hash holds a character outside ./A-Za-z0-9";
  return std::nullopt;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // Differences are gathered over the whole length instead of returning at the first one, so the
  // time does not show how many leading bytes match.
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

BasicAuth::BasicAuth(std::vector<std::pair<std::string, std::string>> users) {
  int cost = 4;
  for (auto& [user, hash] : users) {
    // The cost is read before the hash is moved into the map. For a user listed twice, emplace
    // keeps the first hash.
    cost = std::max(cost, bcrypt_cost(hash));
    users_.emplace(std::move(user), std::move(hash));
  }
  // Without users no key is drawn; known_good and check return before they would need one.
  if (users_.empty()) return;
  if (gnutls_rnd(GNUTLS_RND_KEY, key_.data(), key_.size()) != 0)
    throw std::runtime_error("no random key for the login cache");
  decoy_hash_ = decoy_hash(cost);
}

// With the length in front, user "ab" with password "c" gives "2:abc" and user "a" with "bc" gives
// "1:abc"; without it both would be "abc" and share a digest.
BasicAuth::Digest BasicAuth::digest_of(std::string_view user, std::string_view password) const {
  // The user's length first, so that no two pairs give one text.
  std::string text = fmt::format("{}:", user.size());
  text.append(user);
  text.append(password);
  Digest digest{};
  if (gnutls_hmac_fast(GNUTLS_MAC_SHA256, key_.data(), key_.size(), text.data(), text.size(),
                       digest.data()) != 0)
    throw std::runtime_error("the keyed hash of the login cache failed");
  std::fill(text.begin(), text.end(), '\0');
  return digest;
}

bool BasicAuth::known_good(std::string_view user, std::string_view password) const {
  if (users_.empty()) return false;
  const Digest digest = digest_of(user, password);
  const std::string_view wanted(reinterpret_cast<const char*>(digest.data()), digest.size());
  std::lock_guard lock(mutex_);
  bool found = false;
  // Goes through all kept digests even after a match, so the time does not tell which one matched.
  for (const Digest& accepted : accepted_)
    found |= equal_in_constant_time(
        wanted, std::string_view(reinterpret_cast<const char*>(accepted.data()), accepted.size()));
  return found;
}

bool BasicAuth::check(std::string_view user, std::string_view password) {
  if (users_.empty()) return false;
  // known_good takes the mutex itself, so it must be called before this method locks it. The
  // bcrypt below also runs unlocked and does not hold up other logins.
  if (known_good(user, password)) return true;
  const auto found = users_.find(user);
  const std::string& hash = found == users_.end() ? decoy_hash_ : found->second;
  const std::string computed = crypt_text(password, hash);
  // bcrypt reads at most 72 bytes of a password and crypt none after a NUL:
  // a password with a NUL is refused rather than checked in part.
  const bool accepted = found != users_.end() && password.find('\0') == std::string_view::npos &&
                        equal_in_constant_time(computed, hash);
  if (!accepted) return false;
  const Digest digest = digest_of(user, password);
  std::lock_guard lock(mutex_);
  // The oldest success sits at the front and makes room for the 257th. Its user is not shut out:
  // the next login just costs a bcrypt again.
  if (accepted_.size() >= kMaxAccepted) accepted_.erase(accepted_.begin());
  accepted_.push_back(digest);
  return true;
}

LoginThrottle::Clock::duration LoginThrottle::failed(const std::string& address,
                                                     Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Only an address not yet kept needs room; one already in the map is updated in place.
  if (failures_.size() >= kMaxAddresses && failures_.find(address) == failures_.end())
    forget_oldest();
  Failures& failures = failures_[address];
  if (failures.count > 0 && now - failures.last > kMemory) failures.count = 0;
  // The cap keeps the count from growing without end and does not shorten a delay, as the longest
  // is already reached at 6 failures.
  failures.count = std::min(failures.count + 1, 16u);
  failures.last = now;
  return delay_after(failures.count);
}

LoginThrottle::Clock::time_point LoginThrottle::next_check(const std::string& address,
                                                           Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = failures_.find(address);
  // An entry older than kMemory counts as none but stays in the map until a success, an eviction
  // or its next failure, which restarts its count.
  if (found == failures_.end() || now - found->second.last > kMemory)
    return Clock::time_point::min();
  return found->second.last + delay_after(found->second.count);
}

LoginThrottle::Clock::duration LoginThrottle::delay_after(unsigned failures) {
  Clock::duration delay = kFirstDelay;
  // One failure gives 250 ms, two 500 ms, three 1 s, and six or more 8 s. The loop ends at the
  // longest delay, so the doubling cannot overflow.
  for (unsigned i = 1; i < failures && delay < kLongestDelay; ++i) delay *= 2;
  return std::min(delay, kLongestDelay);
}

void LoginThrottle::succeeded(const std::string& address) {
  std::lock_guard lock(mutex_);
  failures_.erase(address);
}

void LoginThrottle::forget_oldest() {
  // Rare (only with thousands of failing addresses): a linear walk is enough.
  const auto oldest =
      std::min_element(failures_.begin(), failures_.end(),
                       [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
  if (oldest != failures_.end()) failures_.erase(oldest);
}

}  // namespace service
