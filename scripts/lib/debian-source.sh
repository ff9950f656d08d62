# Fetches and unpacks a Debian source package through apt with a private
# sources list and private state folders for this one download, so the
# machine's apt configuration is left as it was. Sourced by scripts/deps-*.
#
#   fetch_debian_source PACKAGE WORK
#
# WORK is a scratch folder the caller owns (and removes). On return the
# unpacked tree is WORK/src/tree and DEBIAN_SOURCE_DSC names the .dsc file.
#
# With DEBIAN_SOURCE_UPSTREAM_FALLBACK=1, a package whose Debian part (the
# .debian.tar.xz with the packaging and patches) cannot be downloaded while
# its .dsc and upstream tarball can is unpacked from the upstream tarball
# alone, after checking it against the .dsc; DEBIAN_SOURCE_PATCHED tells
# which happened (1: Debian's tree, 0: upstream only).
fetch_debian_source() {
  local package=$1 work=$2 tag=${DEBIAN_SOURCE_TAG:-debian-source}
  local tool
  for tool in apt-get dpkg-source; do
    command -v "$tool" >/dev/null || { echo "$tag: $tool missing (run scripts/setup)" >&2; return 1; }
  done
  mkdir -p "$work/apt/sources" "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"

  # The machine's binary sources, turned into source entries (deb822 files and
  # one-line sources.list entries alike).
  local n=0 f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$work/apt/sources/src$n.sources"
    n=$((n + 1))
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    grep -E '^[[:space:]]*deb[[:space:]]' "$f" | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' \
      >"$work/apt/sources/src$n.list" || true
    n=$((n + 1))
  done

  local apt_private=(
    -o Dir::Etc::SourceList=/dev/null
    -o Dir::Etc::SourceParts="$work/apt/sources"
    -o Dir::State::Lists="$work/apt/lists"
    -o Dir::Cache="$work/apt/cache"
    -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
    -o APT::Sandbox::User=root
  )

  echo "$tag: fetching Debian's $package source"
  apt-get "${apt_private[@]}" -q update >"$work/apt-update.log" 2>&1 || {
    cat "$work/apt-update.log" >&2
    return 1
  }
  local complete=1
  (cd "$work/src" && apt-get "${apt_private[@]}" -q source --download-only "$package") || complete=0
  DEBIAN_SOURCE_DSC=$(ls "$work/src/${package}"_*.dsc 2>/dev/null | head -n 1)
  [ -n "$DEBIAN_SOURCE_DSC" ] || { echo "$tag: no $package .dsc downloaded" >&2; return 1; }
  if [ "$complete" = 1 ]; then
    # apt has checked the files against the signed release index already.
    (cd "$work/src" && dpkg-source --no-check -x "$DEBIAN_SOURCE_DSC" tree >/dev/null) || return 1
    DEBIAN_SOURCE_PATCHED=1
    return 0
  fi
  [ "${DEBIAN_SOURCE_UPSTREAM_FALLBACK:-0}" = 1 ] || return 1
  _debian_source_upstream_only "$work" "$tag" || return 1
  DEBIAN_SOURCE_PATCHED=0
}

# The upstream tarball named in the .dsc, checked against the .dsc's SHA-256
# and unpacked (its one top folder stripped) into WORK/src/tree.
_debian_source_upstream_only() {
  local work=$1 tag=$2 line sum size name
  line=$(sed -n '/^Checksums-Sha256:/,/^[^ ]/p' "$DEBIAN_SOURCE_DSC" | grep -E '^ [0-9a-f]{64} [0-9]+ .*\.orig\.tar\.[a-z0-9]+$' | head -n 1)
  [ -n "$line" ] || { echo "$tag: the .dsc names no upstream tarball" >&2; return 1; }
  read -r sum size name <<<"$line"
  [ -f "$work/src/$name" ] || { echo "$tag: $name was not downloaded" >&2; return 1; }
  echo "$sum  $work/src/$name" | sha256sum --check --quiet - || { echo "$tag: $name does not match the .dsc" >&2; return 1; }
  echo "$tag: the Debian part did not download; building the checked upstream tarball $name without Debian's patches" >&2
  mkdir -p "$work/src/tree"
  tar -xf "$work/src/$name" -C "$work/src/tree" --strip-components=1 || return 1
}
