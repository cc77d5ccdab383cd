// Lines of another report given their cache's name, when a run has several
// caches: "edge:3128: status: 200 OK".
#pragma once

#include <string_view>

#include "text_sink.h"

/// Appends `lines` (each ending with a line feed) to `out`, each after
/// "TARGET: "; with no `target`, as they are.
void append_target_lines(text_sink &out, std::string_view lines, std::string_view target);
