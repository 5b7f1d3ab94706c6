// Where the hive files live and how they are read and replaced.
//
// Readers need no lock: a hive file is only ever replaced whole (temporary
// file, then rename), so a reader sees either the old or the new file.
// Writers take an exclusive flock on the store's lock file for the whole
// read-modify-write, so concurrent writers never lose each other's changes;
// under it, a writer first removes the temporary files a killed writer left,
// and it flushes the folder after its rename so that the new file outlasts a
// power loss.
#pragma once

#include <functional>
#include <string>

#include "HiveData.h"
#include "Registry.h"

namespace tovrik::registry::detail {

// Runs `read` over the current contents of one view of a hive. A hive that
// was never written reads as empty.
LSTATUS ReadHive(Hive hive, View view, const std::function<LSTATUS(const HiveData&)>& read);

// Runs `change` over the hive under the exclusive lock and writes the result
// back when it answers ERROR_SUCCESS and sets `changed`.
LSTATUS UpdateHive(Hive hive, View view, const std::function<LSTATUS(HiveData&, bool& changed)>& change);

}  // namespace tovrik::registry::detail
