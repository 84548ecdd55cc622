# find_package(modmanifest): the shared library as the imported target
# modmanifest::modmanifest, which brings its header's folder with it.
include(${CMAKE_CURRENT_LIST_DIR}/modmanifest-targets.cmake)
