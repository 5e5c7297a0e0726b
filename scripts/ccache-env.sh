# Sourced by the build commands: compiles through ccache with its cache
# outside the clone, so a fresh clone (as CI makes for every run) compiles
# only what changed since any earlier build on this machine. Paths under
# the clone are hashed relative to it, so clones in other folders share
# the cache.
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR=${CCACHE_DIR:-/var/cache/velmora-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
  mkdir -p "$CCACHE_DIR" 2>/dev/null || true
  VELMORA_CCACHE_FLAGS=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
else
  VELMORA_CCACHE_FLAGS=()
fi
