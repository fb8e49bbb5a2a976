# kp_embed_files(<out-var> NAME <stem> NAMESPACE <ns> FUNCTION <fn> ROOT <dirs...> FILES <files...>)
#
# Generates <stem>.h and <stem>.cpp in the current binary folder with the bytes
# of FILES (see tools/embed_files.py) and sets <out-var> to the generated
# source, for kp_package(... SOURCES ${<out-var>}). The package includes the
# header as "<stem>.h" (the binary folder is added to its include path by the
# caller). The files are rebuilt into the program whenever one of them
# changes; glob them with CONFIGURE_DEPENDS so that added files are seen too.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(kp_embed_files out)
  cmake_parse_arguments(E "" "NAME;NAMESPACE;FUNCTION" "ROOT;FILES" ${ARGN})
  # A file is named by its path below the first root folder that holds it.
  set(root_args)
  foreach(r IN LISTS E_ROOT)
    list(APPEND root_args --root ${r})
  endforeach()
  set(header ${CMAKE_CURRENT_BINARY_DIR}/${E_NAME}.h)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${E_NAME}.cpp)
  set(script ${PROJECT_SOURCE_DIR}/tools/embed_files.py)
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND Python3::Interpreter ${script}
      --header ${header} --source ${source}
      --namespace ${E_NAMESPACE} --function ${E_FUNCTION} ${root_args}
      ${E_FILES}
    DEPENDS ${script} ${E_FILES}
    COMMENT "Embedding ${E_NAME}"
    VERBATIM)
  set(${out} ${source} ${header} PARENT_SCOPE)
endfunction()
