# The native library is loaded by useDynLib() in NAMESPACE; unloading the
# namespace releases it again.
.onUnload <- function(libpath) {
  library.dynam.unload("talvoro", libpath)
}
