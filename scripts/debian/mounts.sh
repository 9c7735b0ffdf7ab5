# The mounts of our scripts and the removal of our folders. Sourced by the
# scripts of scripts/debian/ and scripts/vm32/ and by their tests.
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

# mountinfo_path PATH: PATH as /proc/self/mountinfo writes it (a space as
# \040, a tab as \011, a newline as \012, a backslash as \134).
mountinfo_path() {
  local p="${1//\\/\\134}"
  p="${p// /\\040}"
  p="${p//$'\t'/\\011}"
  printf '%s' "${p//$'\n'/\\012}"
}

# mounts_at_or_below DIR: each mount point at or below DIR, this process's
# view, one a line, read back from mountinfo's escapes.
mounts_at_or_below() {
  local line point
  local -a f
  line="$(mountinfo_path "$1")"
  while read -r -a f; do
    point="${f[4]}"
    [ "$point" = "$line" ] || [[ "$point" == "$line/"* ]] || [ "$line" = / ] || continue
    printf '%b\n' "${point//\\/\\0}"
  done </proc/self/mountinfo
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
    mounts="$(mounts_at_or_below "$dir")"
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
  local source="$1" dir="$2" line
  mount -t tmpfs -o size=4k,mode=0700 tamberlo-probe "$dir" || {
    echo "${mount_label:-mount}: FAILED: nothing can be mounted at $dir" >&2
    return 1
  }
  line="$(mountinfo_path "$dir")"
  # (Its optional fields, between the mount options and "-", say "shared:N"
  # where it propagates.)
  if probe="$line" awk 'BEGIN { p = ENVIRON["probe"] }
      $5 == p { shared = 0; for (i = 7; i <= NF && $i != "-"; i++) if ($i ~ /^shared:/) shared = 1 }
      END { exit !shared }' /proc/self/mountinfo; then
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
