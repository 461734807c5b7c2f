# Writes OUT: the GNOME Shell extension's source files as C++ strings, so
# that the helper binary carries the extension it installs.
set(body "// Generated from src/platform/gnome/extension by cmake/embed_extension.cmake.\n")
string(APPEND body "#include \"platform/gnome/install.h\"\n\nnamespace vanu::platform::gnome::extension {\n\n")
foreach(name IN ITEMS head-43 head-45 service tail-43 tail-45)
  file(READ "${DIR}/${name}.js" text)
  string(MAKE_C_IDENTIFIER "${name}" id)
  string(TOUPPER "${id}" id)
  string(APPEND body "const char* const ${id} = R\"VANU_JS(${text})VANU_JS\";\n")
endforeach()
string(APPEND body "\n}  // namespace vanu::platform::gnome::extension\n")
file(WRITE "${OUT}.new" "${body}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
