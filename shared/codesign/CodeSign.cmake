# Code identity: every program the build installs carries a detached Ed25519 signature
# made with the team's signing key. The development key is generated here, at configure
# time, into the build folder; it never enters the repository. Release builds point
# TESSIVA_SIGNING_KEY at the real key.
# The default is the product's team (DevelopmentTeamID in shared/constants/Constants.h).
set(TESSIVA_TEAM_ID "ZX9R4KDLQW" CACHE STRING "Team identifier the programs are signed for")
set(TESSIVA_SIGNING_KEY "${CMAKE_BINARY_DIR}/codesign/development-signing-key.pem" CACHE FILEPATH
    "Ed25519 private key (PEM) that signs the programs")
set(TESSIVA_TEAM_KEYS_DIR "${TESSIVA_RESOURCE_DIR}/team-keys" CACHE PATH
    "Folder, changeable only by root, where the programs look for <team>.pub of every trusted team")
# The bundle's copy of the public key; installations place it under share/tessiva/team-keys.
set(bundle_keys_dir "${TESSIVA_RESOURCE_DIR}/team-keys")

find_program(TESSIVA_OPENSSL_PROGRAM openssl REQUIRED)
if(NOT EXISTS "${TESSIVA_SIGNING_KEY}")
  get_filename_component(key_dir "${TESSIVA_SIGNING_KEY}" DIRECTORY)
  file(MAKE_DIRECTORY "${key_dir}")
  execute_process(COMMAND ${TESSIVA_OPENSSL_PROGRAM} genpkey -algorithm ed25519 -out "${TESSIVA_SIGNING_KEY}"
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Cannot generate the development signing key")
  endif()
  file(CHMOD "${TESSIVA_SIGNING_KEY}" PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
file(MAKE_DIRECTORY "${bundle_keys_dir}")
execute_process(COMMAND ${TESSIVA_OPENSSL_PROGRAM} pkey -in "${TESSIVA_SIGNING_KEY}" -pubout
                        -out "${bundle_keys_dir}/${TESSIVA_TEAM_ID}.pub"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Cannot derive the team's public key from ${TESSIVA_SIGNING_KEY}")
endif()
file(CHMOD "${bundle_keys_dir}/${TESSIVA_TEAM_ID}.pub" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES "${bundle_keys_dir}/${TESSIVA_TEAM_ID}.pub" DESTINATION share/tessiva/team-keys
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

add_executable(tessiva_codesign_tool ${CMAKE_CURRENT_LIST_DIR}/tools/CodeSignTool.cpp)
target_link_libraries(tessiva_codesign_tool PRIVATE tessiva_shared)
set_target_properties(tessiva_codesign_tool PROPERTIES OUTPUT_NAME tessiva-codesign
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# tessiva_codesign(<target>...): sign each executable target after every link.
function(tessiva_codesign)
  foreach(target IN LISTS ARGN)
    add_dependencies(${target} tessiva_codesign_tool)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND $<TARGET_FILE:tessiva_codesign_tool> "${TESSIVA_SIGNING_KEY}" "${TESSIVA_TEAM_ID}"
              $<TARGET_FILE:${target}>
      COMMENT "Signing ${target} for team ${TESSIVA_TEAM_ID}"
      VERBATIM)
  endforeach()
endfunction()
