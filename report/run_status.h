#pragma once

// How complete the run's picture is: `failed` when the first pass could not
// read the database listing (the run measured nothing), `partial` when
// something after it could not be read (a database's table listing, a
// table, a statement, a database) or the history could not be used, else
// `complete`. A partial run's measurements stand: every format shows them.
enum class RunStatus { complete, partial, failed };
