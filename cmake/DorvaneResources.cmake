# Compiles data resources into a binary, the way the resource section of a Windows file carries
# them, so that platform::FindResource finds them by name and type.
#
#   dorvane_embed_resources(<target>
#       [RESOURCES <name> <file> ...]          plain content
#       [PACKED_RESOURCES <name> <file> ...])  "ziP" + byte 1 + zlib stream of the content
#
# A <file> of the form TARGET:<name> stands for the file that target builds. All resources are of
# type RCDATA. Call it once per target.
function(dorvane_embed_resources target)
  cmake_parse_arguments(ARG "" "" "RESOURCES;PACKED_RESOURCES" ${ARGN})
  set(gen_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources")
  file(MAKE_DIRECTORY "${gen_dir}")
  set(asm "")
  set(decls "")
  set(rows "")
  set(deps "")
  set(index 0)

  foreach(kind RESOURCES PACKED_RESOURCES)
    set(list ${ARG_${kind}})
    list(LENGTH list len)
    if(len EQUAL 0)
      continue()
    endif()
    math(EXPR last "${len} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET list ${i} name)
      list(GET list ${j} file)
      if(file MATCHES "^TARGET:(.+)$")
        # The file a target builds: copied at build time, so the resource follows every rebuild.
        set(source_target "${CMAKE_MATCH_1}")
        set(file "${gen_dir}/${name}.target")
        add_custom_command(OUTPUT "${file}"
          COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${source_target}>" "${file}"
          DEPENDS ${source_target}
          COMMENT "Taking ${source_target} as resource ${name}")
      else()
        get_filename_component(file "${file}" ABSOLUTE)
      endif()
      if(kind STREQUAL "PACKED_RESOURCES")
        set(packed "${gen_dir}/${name}.packed")
        add_custom_command(OUTPUT "${packed}"
          COMMAND dorvane-pack-resource "${file}" "${packed}"
          DEPENDS "${file}" dorvane-pack-resource
          COMMENT "Packing resource ${name}")
        set(file "${packed}")
      endif()
      list(APPEND deps "${file}")
      string(TOUPPER "${name}" upper)
      string(APPEND asm
        "    .balign 16\n"
        "    .globl dorvane_res_${index}_begin\n    .hidden dorvane_res_${index}_begin\n"
        "    .globl dorvane_res_${index}_end\n    .hidden dorvane_res_${index}_end\n"
        "dorvane_res_${index}_begin:\n    .incbin \"${file}\"\ndorvane_res_${index}_end:\n    .byte 0\n")
      string(APPEND decls
        "extern \"C\" const unsigned char dorvane_res_${index}_begin[];\n"
        "extern \"C\" const unsigned char dorvane_res_${index}_end[];\n")
      string(APPEND rows
        "    {\"${upper}\", 10, dorvane_res_${index}_begin, dorvane_res_${index}_end},\n")
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()

  set(asm_file "${gen_dir}/resources.S")
  set(cpp_file "${gen_dir}/resources.cpp")
  file(GENERATE OUTPUT "${asm_file}" CONTENT
    "    .section .rodata.dorvane_resources,\"a\"\n${asm}    .section .note.GNU-stack,\"\",@progbits\n")
  file(GENERATE OUTPUT "${cpp_file}" CONTENT
"#include \"platform/ResourceTable.h\"\n${decls}
extern \"C\" const platform::EmbeddedResource dorvane_embedded_resources[] = {
${rows}    {nullptr, 0, nullptr, nullptr},
};
")
  set_source_files_properties("${asm_file}" PROPERTIES OBJECT_DEPENDS "${deps}")
  add_custom_target(${target}_resource_files DEPENDS ${deps})
  add_dependencies(${target} ${target}_resource_files)
  target_sources(${target} PRIVATE "${asm_file}" "${cpp_file}")
endfunction()

# Places a VS_VERSIONINFO block, written by our own generator, in the section ".rsrc.version" of
# a binary, where the version reader finds it through the section headers.
#
#   dorvane_version_resource(<target> FILE_VERSION a.b.c.d PRODUCT_VERSION a.b.c.d
#       LANGUAGE <hex> CODEPAGE <hex> FILE_TYPE DLL|APP STRINGS <Key>=<Value> ...)
function(dorvane_version_resource target)
  cmake_parse_arguments(ARG "" "FILE_VERSION;PRODUCT_VERSION;LANGUAGE;CODEPAGE;FILE_TYPE" "STRINGS" ${ARGN})
  set(gen_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_version")
  file(MAKE_DIRECTORY "${gen_dir}")
  set(block "${gen_dir}/version.bin")
  set(args --file-version ${ARG_FILE_VERSION} --product-version ${ARG_PRODUCT_VERSION}
           --language ${ARG_LANGUAGE} --codepage ${ARG_CODEPAGE} --file-type ${ARG_FILE_TYPE})
  foreach(s ${ARG_STRINGS})
    list(APPEND args --string "${s}")
  endforeach()
  add_custom_command(OUTPUT "${block}"
    COMMAND dorvane-versioninfo-gen --out "${block}" ${args}
    DEPENDS dorvane-versioninfo-gen
    COMMENT "Writing the version resource of ${target}"
    VERBATIM)
  set(asm_file "${gen_dir}/version.S")
  file(GENERATE OUTPUT "${asm_file}" CONTENT
    "    .section .rsrc.version,\"a\"\n    .balign 4\n    .incbin \"${block}\"\n    .section .note.GNU-stack,\"\",@progbits\n")
  set_source_files_properties("${asm_file}" PROPERTIES OBJECT_DEPENDS "${block}")
  add_custom_target(${target}_version_block DEPENDS "${block}")
  add_dependencies(${target} ${target}_version_block)
  target_sources(${target} PRIVATE "${asm_file}")
endfunction()
