// Keeping the standard descriptors from being taken by the connection.
#pragma once

/// Puts /dev/null on a closed standard output (read-only, so a write to it
/// still fails and is reported) and on a closed standard error, so neither
/// number is handed to the socket, which would then receive the reply or the
/// messages. A closed standard input is left for the upload file to take.
/// False, with errno set, when a closed one could not be filled.
bool reserve_standard_descriptors();
