# Embeds files into the program as byte arrays, so that the shell reads nothing of its
# own from disk at run time. tamvero_embed(TARGET SYMBOL FILE...) compiles the files,
# concatenated, into one array returned by `std::string_view tamvero::embedded::SYMBOL()`;
# declare that function where it is used. The generated source belongs to the calling
# directory, so TARGET must be defined in that directory.
function(tamvero_embed target symbol)
  set(out_cpp "${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out_cpp}"
    COMMAND "${CMAKE_COMMAND}" -DOUT=${out_cpp} -DSYMBOL=${symbol} "-DFILES=${ARGN}"
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_script.cmake"
    DEPENDS ${ARGN} "${PROJECT_SOURCE_DIR}/cmake/embed_script.cmake"
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out_cpp}")
endfunction()
