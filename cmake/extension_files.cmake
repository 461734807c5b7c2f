# Writes OUT/extension.js and OUT/metadata.json: the GNOME Shell extension
# as a package installs it, in the form GNOME Shell SHELL loads (scripts
# with `imports` before 45, modules from 45), answering the helper at
# HELPER.
if(SHELL LESS 45)
  set(form 43)
  set(versions "\"43\", \"44\"")
else()
  set(form 45)
  set(versions "\"45\", \"46\", \"47\", \"48\", \"49\"")
endif()
file(READ "${DIR}/head-${form}.js" head)
file(READ "${DIR}/service.js" service)
file(READ "${DIR}/tail-${form}.js" tail)
file(WRITE "${OUT}/extension.js" "${head}\n${service}${tail}")
file(WRITE "${OUT}/metadata.json" "{
  \"uuid\": \"vanu-helper@vanu.health\",
  \"name\": \"Vanu helper\",
  \"description\": \"Lets the Vanu helper, and no other program, list, picture and raise windows.\",
  \"shell-version\": [${versions}],
  \"vanu-helpers\": [\"${HELPER}\"]
}
")
