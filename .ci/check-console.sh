#!/usr/bin/env bash
# The libraries write nothing to the process's standard output or standard error: their lines go
# to the sink the caller gives (src/common/console.h). Only the entry points may: the command
# line (src/run) and the page (src/web). This fails, naming file and line, on any other source
# under src/ that names the standard streams or writes to them.
#   check-console.sh [SOURCE_DIR]
set -euo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# Names of the standard streams and the calls that write to them without naming one.
pattern='\b(stdout|stderr|STDOUT_FILENO|STDERR_FILENO|std::cout|std::cerr|std::clog|std::wcout|std::wcerr|std::print|std::println)\b'
pattern+='|(^|[^_[:alnum:]])(printf|vprintf|puts|putchar|perror|putchar_unlocked|dprintf|vdprintf)[[:space:]]*\('
pattern+='|(^|[^_[:alnum:].])(write|dup)[[:space:]]*\([[:space:]]*[0-2][[:space:]]*[,)]'
pattern+='|(^|[^_[:alnum:]])(dup2|dup3)[[:space:]]*\([^,]*,[[:space:]]*[0-2][[:space:]]*[,)]'
pattern+='|/dev/(stdout|stderr|tty)'

found=$(find src -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.inc' \) \
            -not -path 'src/run/*' -not -path 'src/web/*' -print0 |
        xargs -0 grep -HnE "$pattern" || true)
if [ -n "$found" ]; then
    echo "Writes to the standard streams outside src/run and src/web (give the lines to a LineSink):" >&2
    echo "$found" >&2
    exit 1
fi
echo "No source outside src/run and src/web writes to standard output or standard error"
