#!/usr/bin/env bash
# The start-up the benchmark measures rests on two properties of the built
# tool that a change elsewhere can undo without any test of behaviour
# noticing: the room of many caches stays zeros in .bss (a member with a
# non-zero default moves all 2 MB of it into .data, read in from the file),
# and nothing links the C++ runtime's exceptions, its unwinder and demangler
# (a throwing library call such as string_view::substr pulls them in).
set -euo pipefail
client=$1
fail=0
room=$(nm -C "$client" | awk '$3 == "run_command(int," && $4 == "char**)::room" { print $2 }')
if [ "$room" != b ] && [ "$room" != B ]; then
    echo "run_command's room is in section '$room', not .bss: a member of run_room has a non-zero default"
    fail=1
fi
symbols=$(nm "$client" | awk '{ print $NF }')
for symbol in __cxa_throw __cxa_allocate_exception __gxx_personality_v0 __cxa_demangle; do
    if grep -qx "$symbol" <<< "$symbols"; then
        echo "$symbol is linked: something throws or needs the exception runtime"
        fail=1
    fi
done
if command -v ldd > /dev/null && grep -q 'libm\.so' <<< "$(ldd "$client")"; then
    echo "libm is linked"
    fail=1
fi
exit $fail
