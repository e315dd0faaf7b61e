#!/usr/bin/env bash
# Compiler launcher: runs the compile command given and passes on everything
# it writes, except GCC's note for -fdisable-tree-sincos ("disable pass
# tree-sincos for functions in the range of [0, 4294967295]"), which GCC
# prints on every compile that sets the flag. The flag's effect is unchanged;
# camera/CMakeLists.txt says why it is set. Exits with the compiler's status.
{ "$@" 2>&1 1>&3 3>&- | { grep -v -e '^cc1\(plus\)\?: note: disable pass tree-sincos for functions in the range of ' || true; } >&2
  status=${PIPESTATUS[0]}; } 3>&1
exit "$status"
