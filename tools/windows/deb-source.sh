# Fetching Debian source packages without touching the system's apt configuration: a
# private apt state folder ($APTDIR) with deb-src twins of the system's "deb" entries.
# Sourced by the Windows dependency scripts; callers set APTDIR.

apt_private() {  # $1 apt-get or apt-cache, rest: its arguments
  local tool=$1; shift
  "$tool" -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$APTDIR/sources.list.d" \
          -o Dir::State::Lists="$APTDIR/lists" -o Dir::Cache="$APTDIR/cache" \
          -o Debug::NoLocking=1 "$@"
}

# deb-src twins of the system's Debian "deb" entries: same archives, suites and keys.
write_sources() {
  mkdir -p "$APTDIR/sources.list.d" "$APTDIR/lists/partial" "$APTDIR/cache/archives/partial"
  local out=$APTDIR/sources.list.d/deb-src.sources
  : >"$out"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    # One paragraph per entry; keep those of type deb, now as deb-src.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         { n = split($0, line, "\n"); keep = 0; out = ""
           for (i = 1; i <= n; i++) {
             if (line[i] ~ /^Types:/) { if (line[i] ~ /[: ]deb( |$)/) keep = 1; line[i] = "Types: deb-src" }
             out = out line[i] "\n"
           }
           if (keep) printf "%s\n", out }' "$f" >>"$out"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' /etc/apt/sources.list >"$APTDIR/sources.list.d/deb-src.list"
  fi
  if ! grep -q . "$out" && ! grep -qs . "$APTDIR/sources.list.d/deb-src.list"; then
    echo "no Debian archive found in the system's apt sources" >&2
    return 1
  fi
}

# Unpacks a 3.0 (quilt) source whose .dsc the mirror lacks: the upstream and Debian tarballs
# (apt has checked both against the signed Sources index), then Debian's patch series in order.
unpack_without_dsc() {  # $1 fetch folder, $2 target folder
  local orig deb name opt
  orig=$(ls "$1"/*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1)
  deb=$(ls "$1"/*.debian.tar.* 2>/dev/null | head -1)
  [ -n "$orig" ] && [ -n "$deb" ] || return 1
  rm -rf "$2"; mkdir -p "$2"
  tar -xf "$orig" -C "$2" --strip-components=1 && tar -xf "$deb" -C "$2" || return 1
  [ -f "$2/debian/patches/series" ] || return 0
  while read -r name opt; do
    case "$name" in ''|'#'*) continue ;; esac
    echo "applying $name"
    patch -d "$2" --batch --forward -s ${opt:--p1} <"$2/debian/patches/$name" || return 1
  done <"$2/debian/patches/series"
}

# Fetches one version of a source package into $2.fetch and unpacks it with Debian's
# patches applied into $2.
fetch_version() {  # $1 package=version, $2 target folder
  local dir=$2.fetch
  rm -rf "$dir" "$2"; mkdir -p "$dir"
  if (cd "$dir" && apt_private apt-get source --download-only "$1") && ls "$dir"/*.dsc >/dev/null 2>&1; then
    (cd "$dir" && dpkg-source --no-check -x ./*.dsc "$2")
    return 0
  fi
  if unpack_without_dsc "$dir" "$2"; then
    echo "$1: the mirror lacks its .dsc; unpacked from its checked tarballs with Debian's patches" >&2
    return 0
  fi
  echo "could not fetch source package $1" >&2
  return 1
}
