# Embedding binary files (artwork, the font) into the program at build time.
#
# ondrel_embed(<target> NAME <identifier> FILE <path> [NAMESPACE <ns>])
# Generates ${CMAKE_CURRENT_BINARY_DIR}/embedded/<identifier>.hpp declaring
#   inline constexpr std::uint8_t <identifier>[] = {...};
# inside namespace <ns> (default "embedded"), regenerated whenever the file changes, and adds
# that directory to <target>'s private include path. Including the header from one source file
# keeps the bytes in static storage with constant initialisation: no start-up work, no file
# loading at run time.
set(ONDREL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFile.cmake)

function(ondrel_embed target)
  cmake_parse_arguments(ARG "" "NAME;FILE;NAMESPACE" "" ${ARGN})
  if(NOT ARG_NAMESPACE)
    set(ARG_NAMESPACE embedded)
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(header ${out_dir}/${ARG_NAME}.hpp)
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${ARG_FILE} -DOUTPUT=${header} -DNAME=${ARG_NAME}
            -DNAMESPACE=${ARG_NAMESPACE} -P ${ONDREL_EMBED_SCRIPT}
    DEPENDS ${ARG_FILE} ${ONDREL_EMBED_SCRIPT}
    COMMENT "Embedding ${ARG_FILE}"
    VERBATIM)
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
