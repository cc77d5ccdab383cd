// The signals the tool relies on, unblocked whatever mask it inherits.
#pragma once

#include <span>

/// Unblocks `signals` for the process. A parent may hand down a mask that
/// blocks them, which would switch off the time limit or the interrupt; one
/// it set to be ignored stays ignored, as its action is not touched. False,
/// with errno set, when the mask cannot be changed.
bool unblock_signals(std::span<const int> signals);
