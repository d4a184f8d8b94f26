# S3 methods are registered when the namespace loads: every function named
# <generic>.<class> for one of the package's classes (talvoro, talvoro_*) is
# registered for its generic, so each file can bring its own methods.
.talvoro_generics <- c("print", "summary", "predict", "plot", "coef", "close", "status")

.onLoad <- function(libname, pkgname) {
  ns <- asNamespace(pkgname)
  for (name in ls(ns, all.names = TRUE)) {
    for (generic in .talvoro_generics) {
      prefix <- paste0(generic, ".")
      if (startsWith(name, prefix)) {
        class <- substring(name, nchar(prefix) + 1L)
        if (grepl("^talvoro", class) && is.function(get(name, envir = ns))) {
          registerS3method(generic, class, get(name, envir = ns), envir = ns)
        }
      }
    }
  }
  invisible()
}
