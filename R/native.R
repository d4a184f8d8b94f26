# Calls into the native library.  A fatal error inside it prints the
# library's message block and raises an R error with an empty message;
# this turns that into an error that says where to look.
.tv_call <- function(routine, ...) {
  tryCatch(
    .Call(routine, ..., PACKAGE = "talvoro"),
    error = function(e) {
      message <- conditionMessage(e)
      if (!nzchar(message)) {
        message <- "the native library stopped the call; its messages are printed above"
      }
      stop(paste0("talvoro: ", message), call. = FALSE)
    }
  )
}
