\name{reexports}
\docType{import}
\alias{reexports}
\alias{predict}
\alias{coef}
\alias{plot}
\title{Generics Made Available by talvoro}
\description{
  talvoro exports these generics, so that their methods for talvoro's
  objects work with only talvoro attached.  They are the generics of base R:
  \describe{
    \item{stats}{\code{\link[stats]{predict}}, \code{\link[stats]{coef}}}
    \item{graphics}{\code{\link[graphics]{plot}}}
  }
  The methods are documented with the functions that make the objects:
  \code{\link{predict.talvoro}}, \code{\link{plot.talvoro}},
  \code{\link{coef.talvoro_lasso}}, \code{\link{predict.talvoro_lasso}},
  \code{\link{plot.talvoro_lasso}} and \code{\link{predict.talvoro_client}}.
}
\keyword{internal}
