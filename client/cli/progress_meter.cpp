#include "progress_meter.h"

#include <array>

#include "messages.h"
#include "progress_line.h"

namespace {

// A redraw, or the clearing and the summary at the end. A reader of
// standard error that has gone is found by the report after the reply.
void draw_on_standard_error(void * /*context*/, const progress_view &view) {
    std::array<char, 256> space{};
    text_sink line{space};
    if (view.final)
        format_progress_summary(line, view);
    else
        format_progress_line(line, view);
    write_report(line.text());
}

}  // namespace

void ready_progress_meter(progress_tick &tick) {
    tick = progress_tick{};
    tick.draw = draw_on_standard_error;
}
