// client: fetches a URL through a web cache and copies the reply to standard
// output byte for byte, or measures the cache in ping mode.
#include <cstdio>

#include "exchange_loop.h"
#include "help_and_version.h"
#include "messages.h"
#include "options.h"
#include "request.h"
#include "standard_streams.h"
#include "upload.h"

int main(int argc, char **argv) {
    reserve_standard_descriptors();
    answer_help_or_version(argc, argv);
    parse_command_line(argc, argv, options);
    if (options.upload_path != nullptr) open_upload(argv[0], options.upload_path);
    request_length = compose_request(options, upload_fd >= 0, upload_size, request_text);
    if (request_length == 0) {
        fail(1, "client: ERROR: request head too long (more than %zu characters).\n",
             text_buffer_size - 1);
    }
    if (options.verbosity > 0) std::fprintf(stderr, "headers: '%s'\n", request_text.data());
    return run_exchange_loop();
}
