# Run by cpack after packaging (CPACK_POST_BUILD_SCRIPTS): CMake 3.25
# writes the -dbgsym package's md5sums with the staging directory's
# absolute paths and gives it no documentation. Rebuilt here as Debian's
# own debug packages are: md5sums of the package's paths, and its
# documentation folder a link to the main package's (changelog and
# copyright), which it depends on at the same version.
foreach(zx_file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT zx_file MATCHES "-dbgsym_.*\\.ddeb$")
    continue()
  endif()
  set(zx_dir "${zx_file}.tree")
  file(REMOVE_RECURSE "${zx_dir}")
  execute_process(COMMAND dpkg-deb -R "${zx_file}" "${zx_dir}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb -f "${zx_file}" Package OUTPUT_VARIABLE zx_package
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "-dbgsym$" "" zx_main "${zx_package}")
  file(MAKE_DIRECTORY "${zx_dir}/usr/share/doc")
  file(CREATE_LINK "${zx_main}" "${zx_dir}/usr/share/doc/${zx_package}" SYMBOLIC)
  file(GLOB_RECURSE zx_files LIST_DIRECTORIES false RELATIVE "${zx_dir}" "${zx_dir}/usr/*")
  set(zx_sums "")
  foreach(zx_path IN LISTS zx_files)
    if(NOT IS_SYMLINK "${zx_dir}/${zx_path}")
      file(MD5 "${zx_dir}/${zx_path}" zx_md5)
      string(APPEND zx_sums "${zx_md5}  ${zx_path}\n")
    endif()
  endforeach()
  file(WRITE "${zx_dir}/DEBIAN/md5sums" "${zx_sums}")
  execute_process(COMMAND dpkg-deb --build --root-owner-group "${zx_dir}" "${zx_file}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${zx_dir}")
endforeach()
