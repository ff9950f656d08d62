#!/usr/bin/env bash
# Boots Debian's kernel under QEMU (TCG) with an initramfs of busybox, the
# input and HID modules, the static test program and the deliverables, and
# keeps what the serial console printed.
#
# Usage: boot.sh CACHE_DIR LOG TEST_PROGRAM SERVER LIBRARY PHONE GAME
#   CACHE_DIR  where the kernel package and what is taken from it are kept
#   LOG        the console output (written anew)
#   GAME       the SDL program that plays the game (dynamic, like the
#              deliverables); "none" when it could not be built
# Exits 0 when the test program ran to its end (check_results.cmake then
# judges each suite and the exit status).
set -euo pipefail
cache=$1 log=$2 tests=$3 server=$4 library=$5 phone=$6 game=${7:-none}
here=$(cd "$(dirname "$0")" && pwd)
rm -f "$log"

for tool in qemu-system-x86_64 busybox dpkg-deb xz strip; do
  command -v "$tool" >/dev/null || { echo "kernel-test: $tool is missing (run scripts/setup)" >&2; exit 1; }
done
busybox=$(command -v busybox)

# --- the kernel: the package linux-image-amd64 depends on, fetched once ---
mkdir -p "$cache"
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}' || true
}
fetch() {
  (cd "$cache" && apt-get download -q "$1" 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2 || true)
  ls "$cache/$1"_*.deb 2>/dev/null | head -1 || true
}
package=$(kernel_package)
if [ -z "$package" ]; then
  # No package lists (or no such package): use what an earlier run fetched.
  deb=$(ls -t "$cache"/linux-image-*.deb 2>/dev/null | head -1 || true)
  [ -n "$deb" ] || { echo "kernel-test: cannot tell which kernel linux-image-amd64 depends on" >&2; exit 1; }
else
  deb=$(ls "$cache/${package}"_*.deb 2>/dev/null | head -1 || true)
  if [ -z "$deb" ]; then
    echo "kernel-test: fetching $package"
    # A newer kernel replaces what was kept of the one before.
    find "$cache" -mindepth 1 -maxdepth 1 -name 'linux-image-*' -exec rm -rf {} +
    deb=$(fetch "$package")
    if [ -z "$deb" ] && [ "$(id -u)" -eq 0 ]; then
      # Package lists older than the registry: refresh them and ask again.
      apt-get update -q >/dev/null 2>&1 || true
      package=$(kernel_package)
      [ -z "$package" ] || deb=$(fetch "$package")
    fi
    [ -n "$deb" ] || { echo "kernel-test: apt-get download $package failed" >&2; exit 1; }
  fi
fi
version=$(basename "$deb" .deb)
tree="$cache/$version"
modules=(evdev joydev uinput hid uhid hid-generic)
if [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree" && mkdir -p "$tree"
  patterns=('./boot/vmlinuz-*' './boot/config-*')
  for m in "${modules[@]}"; do patterns+=("*/$m.ko"); done
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tree" --wildcards "${patterns[@]}"
  kernel=$(ls "$tree"/boot/vmlinuz-*)
  config=$(ls "$tree"/boot/config-*)
  # The uncompressed kernel boots in about half the time, through PVH; it is
  # the xz payload inside the bzImage.
  if grep -q '^CONFIG_PVH=y' "$config"; then
    offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$kernel" | head -1 | cut -d: -f1)
    if [ -n "$offset" ]; then
      tail -c +$((offset + 1)) "$kernel" | xz -dc 2>/dev/null > "$tree/vmlinux" || true
      head -c 4 "$tree/vmlinux" | grep -q 'ELF' || rm -f "$tree/vmlinux"
    fi
  fi
  touch "$tree/.complete"
fi
kernel="$tree/vmlinux"
[ -f "$kernel" ] || kernel=$(ls "$tree"/boot/vmlinuz-*)

# --- the initramfs ---
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,proc,sys,dev,tmp,tests,opt/tavix,lib/modules}
cp "$busybox" "$root/bin/busybox"
for m in "${modules[@]}"; do
  cp "$(find "$tree/lib/modules" -name "$m.ko" | head -1)" "$root/lib/modules/"
done
cp "$here/init" "$root/init" && chmod 755 "$root/init"
# Without debug information the archive is a fraction of the size, and the
# kernel unpacks it faster.
strip --strip-debug -o "$root/tests/kernel_tests" "$tests"
programs=("$server" "$library" "$phone")
[ "$game" = none ] || programs+=("$game")
for program in "${programs[@]}"; do
  strip --strip-debug -o "$root/opt/tavix/$(basename "$program")" "$program"
done
# The deliverables (and the game) are dynamic: bring their libraries and the
# loader along.
for elf in "${programs[@]}"; do
  ldd "$elf" | awk '/=> \// {print $3} /^\t\/[^ ]+ \(/ {print $1}'
done | sort -u | while read -r lib; do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
initrd="$cache/initrd.cpio"
(cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null) > "$initrd"

# --- one boot runs every test ---
echo "kernel-test: booting $(basename "$kernel") from $version"
timeout 600 qemu-system-x86_64 -accel tcg -m 512 -smp 1 -no-reboot -nodefaults -display none -monitor none \
  -serial "file:$log" -kernel "$kernel" -initrd "$initrd" -append "console=ttyS0 quiet panic=-1" || true
cat "$log"
grep -q '^kernel-test: exit status' "$log" || { echo "kernel-test: the test program did not run to its end" >&2; exit 1; }
