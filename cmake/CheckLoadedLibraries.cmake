# cmake -DPROGRAM=<file> -DFORBIDDEN=<regex> -P CheckLoadedLibraries.cmake
# Fails when the loader would map, for PROGRAM, a shared library whose file name matches
# FORBIDDEN: every library it needs, and every library those need in turn.
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${PROGRAM}
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved)
set(found "")
foreach(library IN LISTS resolved unresolved)
  get_filename_component(name ${library} NAME)
  if(name MATCHES "${FORBIDDEN}")
    list(APPEND found ${name})
  endif()
endforeach()
if(found)
  list(REMOVE_DUPLICATES found)
  list(JOIN found ", " found)
  get_filename_component(program ${PROGRAM} NAME)
  message(FATAL_ERROR "${program} loads libraries it has no use for: ${found}")
endif()
