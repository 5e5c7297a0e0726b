# Writes a C++ source that carries every file below DIR, by its path
# relative to DIR; run at build time by velmora_embed_dir. The bytes are
# pulled in by the assembler (.incbin), so binary files of any size cost
# nothing at compile time.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIR}" "${DIR}/*")
list(FILTER files EXCLUDE REGEX "(^|/)\\.")
list(SORT files)
set(asm "")
set(table "")
set(i 0)
foreach(rel IN LISTS files)
  set(path "${DIR}/${rel}")
  if(path MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "cannot embed a path with quotes or backslashes: ${path}")
  endif()
  string(APPEND asm "    \".balign 16\\n\"\n    \"vlmr_${NS_ID}_${i}:\\n\"\n    \".incbin \\\"${path}\\\"\\n\"\n    \"vlmr_${NS_ID}_${i}_end:\\n\"\n    \".byte 0\\n\"\n")
  string(APPEND table "extern \"C\" const char vlmr_${NS_ID}_${i}[];\nextern \"C\" const char vlmr_${NS_ID}_${i}_end[];\n")
  string(APPEND entries "    {\"${rel}\", std::string_view(vlmr_${NS_ID}_${i}, static_cast<size_t>(vlmr_${NS_ID}_${i}_end - vlmr_${NS_ID}_${i}))},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(content "// Generated file; do not edit.\n#include \"base/embedded.h\"\n\n")
if(i GREATER 0)
  # ELF and PE name their read-only section differently, and the PE
  # assembler has no .previous (top-level asm comes first, in .text).
  string(APPEND content "#if defined(_WIN32)\n#define VLMR_EMBED_BEGIN \".section .rdata,\\\"dr\\\"\\n\"\n#define VLMR_EMBED_END \".text\\n\"\n"
                        "#else\n#define VLMR_EMBED_BEGIN \".section .rodata\\n\"\n#define VLMR_EMBED_END \".previous\\n\"\n#endif\n"
                        "__asm__(\n    VLMR_EMBED_BEGIN\n${asm}    VLMR_EMBED_END);\n\n${table}\n")
endif()
string(APPEND content "namespace ${NS} {\n\nconst std::vector<velmora::EmbeddedFile>& Files() {\n  static const std::vector<velmora::EmbeddedFile> files = {\n${entries}  };\n  return files;\n}\n\n}  // namespace ${NS}\n")
# Written on every run: the run follows a new build of the files, whose
# bytes the compiler reads through .incbin, not through this text.
file(WRITE "${OUT}" "${content}")
