# Copies every file kept under src/res/dist (scripts that ship beside the executable), if any.
file(GLOB files "${SRC}/*")
foreach(f IN LISTS files)
  file(COPY "${f}" DESTINATION "${DST}")
endforeach()
