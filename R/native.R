# Calls into the native library.  A fatal error inside it prints the
# library's message block and raises an R error with an empty message;
# the handler turns that into an error that says where to look.
#
# A calling handler defined out here, rather than tryCatch, so that the
# returned list does not stay referenced from the handler's frames: R
# would count it as shared and copy its large elements (fitted values,
# say) the first time the caller changed one of them.
.tv_native_error <- function(e) {
  message <- conditionMessage(e)
  if (!nzchar(message)) {
    message <- "the native library stopped the call; its messages are printed above"
  }
  stop(paste0("talvoro: ", message), call. = FALSE)
}

.tv_call <- function(routine, ...) {
  withCallingHandlers(.Call(routine, ..., PACKAGE = "talvoro"), error = .tv_native_error)
}
