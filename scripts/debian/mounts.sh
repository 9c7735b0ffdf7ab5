# The mounts of our scripts and the removal of our folders. Sourced by the
# scripts of scripts/debian/ and by their tests.
#
# A mount is made only in a mount namespace of the process's own, below a
# folder made private there first (private_mount): it ends with that
# namespace, and nothing mounted below it shows outside. A folder of ours (a
# system, a call, a fresh Debian, a test's work folder) is removed by
# remove_ours alone, which refuses while anything is mounted at or below it:
# `rm -rf --one-file-system` does not stop at a bind mount of the same file
# system, it deletes the bound folder's files through it.

# own_namespace_options: unshare's options for a mount namespace of our own.
# Inside a chroot whose / is no mount point, unshare cannot make / private
# (its default): there the propagation is left as it is, and private_mount
# makes the folder below which we mount private.
own_namespace_options() {
  if unshare --mount true 2>/dev/null; then
    echo --mount
  else
    echo --mount --propagation unchanged
  fi
}

# The one reader of this process's mount table (util-linux's findmnt, from
# /proc/self/mountinfo): "POINT PROPAGATION" a line, the point with findmnt's
# escapes (\x20 for a space). Its status is not 0 when the table cannot be
# read (no /proc, or /proc covered), and an empty table is no table.
mount_table() {
  local table
  table="$(findmnt --kernel --raw --noheadings --output TARGET,PROPAGATION 2>&1)" || {
    echo "${remove_label:-mounts}: the mount table could not be read: ${table:-findmnt failed}" >&2
    return 1
  }
  [ -n "$table" ] || { echo "${remove_label:-mounts}: the mount table read empty" >&2; return 1; }
  printf '%s\n' "$table"
}

# mounts_at_or_below DIR: each mount point at or below DIR (an absolute path
# without links), this process's view, one a line; status 1, said, when the
# mount table cannot be read.
mounts_at_or_below() {
  local dir="$1" table point propagation
  table="$(mount_table)" || return 1
  while read -r point propagation; do
    point="$(printf '%b' "$point")"
    [ "$dir" = / ] || [ "$point" = "$dir" ] || [[ "$point" == "$dir/"* ]] || continue
    printf '%s\n' "$point"
  done <<<"$table"
}

# mount_propagation DIR: the propagation of the mount at DIR (shared,
# private, slave, ...), as findmnt says it; status 1 when it cannot be read.
mount_propagation() {
  local point propagation table
  table="$(mount_table)" || return 1
  while read -r point propagation; do
    [ "$(printf '%b' "$point")" != "$1" ] || { echo "$propagation"; return 0; }
  done <<<"$table"
  echo "${mount_label:-mount}: nothing is mounted at $1" >&2
  return 1
}

# remove_ours FOLDER...: removes each folder, unless anything is mounted at
# or below it: then it names the mounts, removes nothing of that folder and
# its status is 1. Its words begin with $remove_label (default "remove").
remove_ours() {
  local folder dir mounts status=0
  for folder in "$@"; do
    [ -e "$folder" ] || [ -L "$folder" ] || continue
    if [ -L "$folder" ] || [ ! -d "$folder" ]; then
      rm -f -- "$folder" || status=1
      continue
    fi
    dir="$(cd -- "$folder" && pwd -P)" || { status=1; continue; }
    if [ "$dir" = / ]; then
      echo "${remove_label:-remove}: FAILED: refusing to remove /" >&2
      status=1
      continue
    fi
    # No read of the mounts, no removal.
    if ! mounts="$(mounts_at_or_below "$dir")"; then
      echo "${remove_label:-remove}: FAILED: $dir is not removed: the mounts at or below it could not be read" >&2
      status=1
      continue
    fi
    if [ -n "$mounts" ]; then
      echo "${remove_label:-remove}: FAILED: $dir is not removed: mounted at or below it: $(paste -sd ',' <<<"$mounts" | sed 's/,/, /g')" >&2
      status=1
      continue
    fi
    rm -rf --one-file-system -- "$dir" || status=1
  done
  return "$status"
}

# private_mount SOURCE DIR: in a mount namespace of the caller's own, binds
# SOURCE at DIR (DIR itself for a folder of its own) and makes it private,
# so that what is mounted below DIR reaches no other namespace. Where the
# mount holding DIR is shared with another namespace (a chroot's folder on a
# shared / of systemd's, the chroot entered without a namespace of its own),
# any mount made below it would show there too: that is found with an empty
# tmpfs, undone (its unmount reaches the same places), said, and the status
# is 1.
private_mount() {
  local source="$1" dir="$2"
  mount -t tmpfs -o size=4k,mode=0700 tamberlo-probe "$dir" || {
    echo "${mount_label:-mount}: FAILED: nothing can be mounted at $dir" >&2
    return 1
  }
  local propagation
  propagation="$(mount_propagation "$dir")" || {
    umount "$dir"
    echo "${mount_label:-mount}: FAILED: the propagation of the mount at $dir could not be read" >&2
    return 1
  }
  if [[ "$propagation" == *shared* ]]; then
    umount "$dir"
    echo "${mount_label:-mount}: FAILED: the mount that holds $dir is shared with the system outside (a chroot entered" \
      "without a mount namespace of its own, on a shared /?): a mount made here would show there too. Enter it" \
      "in a namespace of its own (unshare --mount --propagation private, then chroot), or make its folder private" \
      "outside first (mount --bind DIR DIR; mount --make-rprivate DIR)" >&2
    return 1
  fi
  umount "$dir" &&
    mount --bind "$source" "$dir" &&
    mount --make-rprivate "$dir" || {
    echo "${mount_label:-mount}: FAILED: $source could not be bound private at $dir" >&2
    return 1
  }
}
