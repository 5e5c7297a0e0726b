# velmora_embed(target namespace files) builds a static library exposing
#   const std::vector<EmbeddedFile>& Files();
# in the given namespace, each file's bytes compiled in as an array.
function(velmora_embed target ns files)
  set(out_dir ${CMAKE_BINARY_DIR}/embed/${target})
  set(cpp ${out_dir}/${target}.cpp)
  set(script ${CMAKE_SOURCE_DIR}/cmake/EmbedGen.cmake)
  # The list travels as one argument with "|" between the paths.
  string(REPLACE ";" "|" joined "${files}")
  add_custom_command(
    OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DOUT=${cpp} -DNS=${ns} -DFILES=${joined} -P ${script}
    DEPENDS ${files} ${script}
    COMMENT "Embedding ${target}"
    VERBATIM)
  add_library(${target} STATIC ${cpp})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()
