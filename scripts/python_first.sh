# Sourced by the build and test scripts: python3 is Debian's interpreter where it is installed.
# A version manager's python3 first on PATH (pyenv's shim is a shell script that starts several
# programs on every call) costs up to seconds per call, and the tests call python3 thousands of
# times; it may also lack Debian's python3-* modules. The link lives in build/bin of the checkout
# ($root where the sourcing script sets it, else the current folder).
if [ -x /usr/bin/python3 ] && [ "$(command -v python3)" != /usr/bin/python3 ]; then
  mkdir -p "${root:-$PWD}/build/bin"
  ln -sfn /usr/bin/python3 "${root:-$PWD}/build/bin/python3"
  export PATH="${root:-$PWD}/build/bin:$PATH"
fi
