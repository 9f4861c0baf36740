#include "utils/ini_interpolation.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "utils/case_folding.h"
#include "utils/errors.h"
#include "utils/text.h"

namespace {

// References resolve through at most this many nested expansions.
constexpr int kMaxExpansionDepth = 10;
// Bounds that keep a hostile file from taking the machine's memory: one
// value after expansion, and every stored value of the file together (each
// counted with its key and a fixed cost for its entry).
constexpr size_t kMaxValueLength = 64 * 1024;
constexpr size_t kMaxExpandedTotal = 16 * 1024 * 1024;
constexpr size_t kEntryCost = 64;

// An expanded value and the nesting its references need: 1 when it holds no
// reference to a value with a percent sign, one more per level otherwise.
struct Resolved {
  std::string value;
  int depth = 1;
};
using ResolvedMap = std::map<std::string, Resolved>;

// The folded names of the references `%(name)s` in a text. Malformed ones are
// skipped: expanding the text reports them.
std::vector<std::string> references_in(std::string_view text) {
  std::vector<std::string> names;
  size_t pos = 0;
  while ((pos = text.find('%', pos)) != std::string_view::npos) {
    if (pos + 1 < text.size() && text[pos + 1] == '(') {
      const size_t close = text.find(')', pos + 2);
      if (close == std::string_view::npos) break;
      names.push_back(fold_key(text.substr(pos + 2, close - pos - 2)));
      pos = close + 1;
    } else {
      pos += 2;
    }
  }
  return names;
}

// Expands the values of one section. A section sees its own keys and the
// ones DEFAULT lends; a lent value whose references reach none of the
// section's own keys reads the same everywhere and is taken from the DEFAULT
// expansion (`shared`) instead of being expanded again.
class Scope {
 public:
  struct Shared {
    const ResolvedMap* values;
    const std::set<std::string>* changed;  // lent keys that read differently here
  };

  Scope(const std::string& file_name, const std::string& section, const IniEntries* own,
        const IniEntries& lent, std::optional<Shared> shared)
      : file_name_(file_name), section_(section), own_(own), lent_(lent), shared_(shared) {}

  // Expands `key` as a value of the section; errors name this key.
  const Resolved& resolve_top(const std::string& key) {
    top_key_ = &key;
    if (const Resolved* known = known_value(key)) return *known;
    return compute(key, 0, is_secret_key(key));
  }

 private:
  const IniEntry* find(const std::string& name) const {
    if (own_) {
      const auto found = own_->find(name);
      if (found != own_->end()) return &found->second;
    }
    const auto found = lent_.find(name);
    return found == lent_.end() ? nullptr : &found->second;
  }

  const Resolved* known_value(const std::string& name) const {
    const auto memo = memo_.find(name);
    if (memo != memo_.end()) return &memo->second;
    if (shared_ && !(own_ && own_->count(name)) && !shared_->changed->count(name)) {
      const auto found = shared_->values->find(name);
      if (found != shared_->values->end()) return &found->second;
    }
    return nullptr;
  }

  // Expands `name` as a reference met at nesting `depth`.
  const Resolved& compute(const std::string& name, int depth, bool secret) {
    if (!in_progress_.insert(name).second) fail_nesting();  // a cycle never ends
    Resolved resolved;
    resolved.depth = scan(resolved.value, find(name)->text, depth + 1, secret);
    in_progress_.erase(name);
    return memo_[name] = std::move(resolved);
  }

  // `%%` is one percent sign; `%(name)s` is the value of the folded name,
  // itself expanded when it holds a percent sign. Returns the nesting used.
  int scan(std::string& out, std::string_view rest, int depth, bool secret) {
    if (depth > kMaxExpansionDepth) fail_nesting();
    int needed = 1;
    while (!rest.empty()) {
      const size_t percent = rest.find('%');
      if (percent == std::string_view::npos) {
        append(out, rest);
        break;
      }
      append(out, rest.substr(0, percent));
      rest.remove_prefix(percent);
      const char next = rest.size() > 1 ? rest[1] : '\0';
      if (rest.size() > 1 && next == '%') {
        append(out, "%");
        rest.remove_prefix(2);
      } else if (rest.size() > 1 && next == '(') {
        const size_t close = rest.find(')', 2);
        if (close == 2 || close == std::string_view::npos || close + 1 >= rest.size() ||
            rest[close + 1] != 's') {
          fail_value("bad reference", " ", rest, secret);
        }
        const std::string name = fold_key(rest.substr(2, close - 2));
        rest.remove_prefix(close + 2);
        const IniEntry* entry = find(name);
        if (!entry) fail_value("reference to a missing key", " ", name, secret);
        if (entry->text.find('%') == std::string::npos) {
          append(out, entry->text);
          continue;
        }
        const Resolved* known = known_value(name);
        if (known && depth + known->depth > kMaxExpansionDepth) fail_nesting();
        const Resolved& referenced =
            known ? *known : compute(name, depth, secret || is_secret_key(name));
        needed = std::max(needed, referenced.depth + 1);
        append(out, referenced.value);
      } else {
        fail_value("'%' must be followed by '%' or '('", ", found: ", rest, secret);
      }
    }
    return needed;
  }

  // Checked before the text is added, so that no value grows past the cap.
  void append(std::string& out, std::string_view text) const {
    if (out.size() + text.size() > kMaxValueLength) {
      fail("the value is longer than " + std::to_string(kMaxValueLength / 1024) +
           " KiB once its references are expanded");
    }
    out += text;
  }

  [[noreturn]] void fail_nesting() const {
    fail("references nested more than " + std::to_string(kMaxExpansionDepth) + " deep");
  }

  // A problem with a piece of a value: the piece is quoted, unless the value
  // belongs to a secret, which is named by its file, line and key alone.
  [[noreturn]] void fail_value(const std::string& problem, const std::string& separator,
                               std::string_view piece, bool secret) const {
    if (!secret) fail(problem + separator + shown(piece));
    const IniEntry* top = find(*top_key_);
    throw ConfigError(file_name_ + ":" + std::to_string(top->line_number) + ": section [" +
                      section_ + "], key " + *top_key_ + ": " + problem +
                      " (the value is not shown)");
  }

  [[noreturn]] void fail(const std::string& problem) const {
    throw ConfigError(file_name_ + ": section [" + section_ + "], key " + *top_key_ + ": " +
                      problem);
  }

  const std::string& file_name_;
  const std::string& section_;
  const IniEntries* own_;
  const IniEntries& lent_;
  std::optional<Shared> shared_;
  const std::string* top_key_ = nullptr;
  ResolvedMap memo_;
  std::set<std::string> in_progress_;
};

// For each lent key, the lent keys whose values refer to it.
std::map<std::string, std::vector<std::string>> lent_referrers(const IniEntries& defaults) {
  std::map<std::string, std::vector<std::string>> referrers;
  for (const auto& [key, entry] : defaults) {
    for (std::string& name : references_in(entry.text)) referrers[std::move(name)].push_back(key);
  }
  return referrers;
}

// The lent keys whose references lead, directly or through other lent
// keys, to a key that the section sets itself.
std::set<std::string> lent_keys_reaching(
    const IniEntries& own, const std::map<std::string, std::vector<std::string>>& referrers) {
  std::set<std::string> reached;
  std::vector<std::string> pending;
  for (const auto& [key, entry] : own) pending.push_back(key);
  while (!pending.empty()) {
    const std::string key = std::move(pending.back());
    pending.pop_back();
    const auto found = referrers.find(key);
    if (found == referrers.end()) continue;
    for (const std::string& referrer : found->second) {
      if (!own.count(referrer) && reached.insert(referrer).second) pending.push_back(referrer);
    }
  }
  return reached;
}

size_t stored_cost(const IniSection& values) {
  size_t cost = 0;
  for (const auto& [key, value] : values) cost += key.size() + value.size() + kEntryCost;
  return cost;
}

}  // namespace

bool is_secret_key(std::string_view key) { return key.find("password") != std::string_view::npos; }

std::string shown(std::string_view text) {
  std::string out = "'";
  for (char c : printable_line(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      static const char digits[] = "0123456789abcdef";
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + "'";
}

IniConfig expand_values(const std::string& file_name, const IniEntries& defaults,
                        const std::map<std::string, IniEntries>& sections_read) {
  const std::string default_name(kDefaultSection);
  Scope default_scope(file_name, default_name, nullptr, defaults, std::nullopt);
  ResolvedMap lent_values;
  for (const auto& [key, entry] : defaults) lent_values[key] = default_scope.resolve_top(key);

  IniSection lent;
  for (const auto& [key, resolved] : lent_values) lent[key] = resolved.value;
  size_t total = stored_cost(lent);
  const auto referrers = lent_referrers(defaults);
  std::map<std::string, IniSection> sections;
  std::map<std::string, std::set<std::string>> written;
  for (const auto& [name, own] : sections_read) {
    const std::set<std::string> changed = lent_keys_reaching(own, referrers);
    Scope scope(file_name, name, &own, defaults, Scope::Shared{&lent_values, &changed});
    std::set<std::string> keys(changed);
    for (const auto& [key, entry] : own) {
      keys.insert(key);
      written[name].insert(key);
    }
    IniSection& values = sections[name];
    for (const std::string& key : keys) values[key] = scope.resolve_top(key).value;
    total += stored_cost(values);
    if (total > kMaxExpandedTotal) {
      throw ConfigError(file_name + ": the values expand to more than " +
                        std::to_string(kMaxExpandedTotal / (1024 * 1024)) + " MiB in all");
    }
  }
  return IniConfig(std::move(sections), std::move(lent), std::move(written));
}
