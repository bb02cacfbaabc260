// Whoever loads an extension may go on to set its `__file__` and `__spec__` from the spec that found the
// binary. The guard defends the package's own values against that, for one assignment.
#pragma once

namespace accounting {

/// Until the next attribute assignment or deletion on any plain module, puts `module_setattr_guard` in the
/// place of the module type's setter. That operation first restores the package's present `__file__`, and is
/// dropped if it is about the package's `__spec__`.
void install_setattr_guard();

}  // namespace accounting
