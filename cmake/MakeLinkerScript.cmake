# Writes ld's default PE script with the .reloc block moved before .rsrc, so that nothing but
# the resources lies after the resource directory (the end of the signed range).
# Usage: cmake -DLD=... -DOUTPUT=... -P MakeLinkerScript.cmake
execute_process(COMMAND ${LD} --verbose OUTPUT_VARIABLE verbose RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${LD} --verbose failed")
endif()
string(FIND "${verbose}" "==================================================" first)
string(SUBSTRING "${verbose}" ${first} -1 script)
string(REGEX REPLACE "^=+\n" "" script "${script}")
string(FIND "${script}" "==================================================" last)
string(SUBSTRING "${script}" 0 ${last} script)

set(reloc_block "  .reloc BLOCK(__section_alignment__) :\n  {\n    *(.reloc)\n  }\n")
string(FIND "${script}" "${reloc_block}" reloc_at)
string(FIND "${script}" "  .rsrc BLOCK(__section_alignment__)" rsrc_at)
if(reloc_at EQUAL -1 OR rsrc_at EQUAL -1 OR reloc_at LESS rsrc_at)
    message(FATAL_ERROR "ld's default script has an unexpected shape; cannot place .reloc")
endif()
string(REPLACE "${reloc_block}" "" script "${script}")
string(REPLACE "  .rsrc BLOCK(__section_alignment__)" "${reloc_block}  .rsrc BLOCK(__section_alignment__)"
       script "${script}")
# Rewritten only when it changes: every signed module relinks when it does.
file(WRITE "${OUTPUT}.new" "${script}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
