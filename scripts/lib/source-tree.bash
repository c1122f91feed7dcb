# What the package builds share: the project's version and a copy of its
# source tree. Source it from the root of the tree, then:
#
#   project_version            prints the version of the CMake project
#   copy_source_tree DEST      copies the tree as it stands (tracked and new
#                              files, nothing ignored, no build folders) into
#                              the existing folder DEST

project_version() {
  sed -n 's/^project(EnableFIPS VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt
}

copy_source_tree() {
  local dest=$1
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
      tar --null -T - -cf - | tar -xf - -C "$dest"
  else
    tar --exclude='./build*' --exclude='./.git' -cf - . | tar -xf - -C "$dest"
  fi
}
