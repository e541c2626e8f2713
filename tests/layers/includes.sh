#!/bin/bash
# tests/layers/includes.sh ROOT: every #include of ROOT's layers keeps to the
# README's picture of them (its "Architecture"): a folder includes only
# itself and the layers below it, which the build cannot enforce, as all
# headers are found through one include root. Prints one line per include
# that crosses the layers, "FILE:LINE: LAYER includes PATH (LAYER may
# include ...)", and ends with status 1 if there is one, 0 if there is none,
# 2 if ROOT holds no layer.
set -u
root=${1:?usage: includes.sh ROOT}

# Each layer and the layers right below it; what lies below those is below
# it too. `platform` is the primitives' headers of platform/ itself, which
# the freestanding layers call; platform/dos and platform/host are the two
# platforms that define them, and only the host's reaches the model.
declare -A below=(
  [records]=""
  [platform]="records"
  [platform/dos]="platform"
  [platform/host]="platform model"
  [runtime]="platform"
  [dosint]="runtime"
  [programs]="dosint"
  [model]="records"
  [emu]="model"
  [dosmachine]="emu"
)

# All the layers under LAYER, one a line; a layer found under itself ends
# the check, with status 2.
under() {
  local -a todo=(${below[$1]})
  local -A seen=()
  local layer
  while [ ${#todo[@]} -gt 0 ]; do
    layer=${todo[0]}
    todo=("${todo[@]:1}")
    [ -z "${seen[$layer]+set}" ] || continue
    if [ "$layer" = "$1" ]; then
      echo "includes.sh: the layer $1 lies below itself" >&2
      exit 2
    fi
    if [ -z "${below[$layer]+set}" ]; then
      echo "includes.sh: $1 lies over $layer, which is no layer" >&2
      exit 2
    fi
    seen[$layer]=1
    echo "$layer"
    todo+=(${below[$layer]})
  done
}

# The layer of a path from the root: the longest folder of the table that
# holds it (platform/ itself holds only its own files).
layer_of() {
  local path=$1
  case $path in
    platform/dos/*) echo platform/dos ;;
    platform/host/*) echo platform/host ;;
    platform/*/*) echo "" ;;
    platform/*) echo platform ;;
    */*) local top=${path%%/*}; [ -n "${below[$top]+set}" ] && echo "$top" ;;
  esac
}

# PATH as written in FILE, made a path from the root: "x.h" beside the file
# (or a file the build writes, found through its include path), "../a/b.h"
# from the file's folder, "a/b.h" from the root.
resolved() {
  local file=$1 path=$2 folder
  folder=$(dirname "$file")
  case $path in
    ../*|./*) path=$folder/$path ;;
    */*) ;;
    *) echo "$folder/$path"; return ;;
  esac
  # Fold "a/../" and "./" away.
  local -a parts=() out=()
  IFS=/ read -ra parts <<< "$path"
  local part
  for part in "${parts[@]}"; do
    case $part in
      .|"") ;;
      ..) [ ${#out[@]} -gt 0 ] && unset 'out[${#out[@]}-1]' ;;
      *) out+=("$part") ;;
    esac
  done
  (IFS=/; echo "${out[*]}")
}

declare -A allowed_of
for layer in "${!below[@]}"; do
  layers=$(under "$layer") || exit 2
  allowed_of[$layer]=" $layer $(sort <<< "$layers" | tr '\n' ' ')"
done

status=0 files=0
while IFS= read -r file; do
  layer=$(layer_of "$file")
  [ -n "$layer" ] || continue
  files=$((files + 1))
  allowed=${allowed_of[$layer]}
  while IFS=: read -r number path; do
    target=$(resolved "$file" "$path")
    to=$(layer_of "$target")
    if [ -z "$to" ]; then
      # A folder of the root that is no layer (tests/, bench/) is above
      # every layer; any other path is a library's.
      top=${target%%/*}
      [ "$target" != "$top" ] && [ -d "$root/$top" ] || continue
      to=$top
    fi
    case $allowed in
      *" $to "*) ;;
      *)
        echo "$file:$number: $layer includes $path ($layer may include$allowed)" | sed 's/ )$/)/'
        status=1
        ;;
    esac
  done < <(grep -n '' "$root/$file" |
           sed -n 's/^\([0-9]*\):[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]\([^">]*\)[">].*/\1:\2/p')
done < <(cd "$root" && find records platform runtime dosint programs model emu dosmachine \
           -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.S' -o -name '*.def' -o -name '*.inc' \) 2>/dev/null | sort)

if [ $files = 0 ]; then
  echo "includes.sh: no layer's sources under $root" >&2
  exit 2
fi
exit $status
