# The project's version, in one place for the product and the projects that
# build its layers themselves (fuzz/, bench/): the library holds its header
# to it.
set(MM_PROJECT_VERSION 1.0.0)
