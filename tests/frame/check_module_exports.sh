#!/usr/bin/env bash
# A procedure module exports exactly one dynamic symbol, mcn_main, and needs
# no shared library beyond libc, libm, libstdc++ and libgcc_s.
set -u
status=0
for m in "$@"; do
  syms=$(nm -D --defined-only "$m" | awk '{print $3}' | sort -u)
  if [ "$syms" != "mcn_main" ]; then
    echo "FAIL: $m exports: $(echo $syms)"; status=1
  fi
  extra=$(ldd "$m" | awk '{print $1}' | grep -vE '^(linux-vdso|/lib64/ld-linux|libc\.so|libm\.so|libstdc\+\+\.so|libgcc_s\.so)' )
  if [ -n "$extra" ]; then
    echo "FAIL: $m needs: $(echo $extra)"; status=1
  fi
done
[ $status -eq 0 ] && echo "modules export only mcn_main and need only the C and C++ run time"
exit $status
