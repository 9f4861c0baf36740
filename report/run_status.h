#pragma once

// How complete the run's picture is: `failed` when a catalog listing could
// not be read (the run's picture misses whole databases), `partial` when
// some tables, statements or databases could not be read, else `complete`.
enum class RunStatus { complete, partial, failed };
