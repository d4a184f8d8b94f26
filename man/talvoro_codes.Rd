\name{talvoro_codes}
\alias{talvoro_codes}
\title{Covariates of New Data Coded as a Forest Codes Them}
\description{
  Returns the covariates of a data frame as the numeric matrix a forest was
  grown on: factor, character and ordered factor columns coded as at growth
  (see the \code{factors} argument of \code{\link{talvoro}}), the columns in
  the forest's order.  \code{\link{predict.talvoro}} codes new data this way
  itself; observations sent to a forest served by
  \code{\link{talvoro_serve}} must carry these codes.
}
\usage{
talvoro_codes(fit, newdata)
}
\arguments{
  \item{fit}{a forest returned by \code{\link{talvoro}}.}
  \item{newdata}{a data frame holding the forest's covariates by name.}
}
\value{
  A numeric matrix with one row per row of \code{newdata} and one column per
  covariate of the forest.  A level the forest was not grown with is an
  error naming the column; a missing value stays \code{NA}.
}
\seealso{\code{\link{talvoro}}, \code{\link{predict.talvoro}}}
\examples{
d <- data.frame(y = c(1, 5, 2, 6, 1, 5, 2, 6), g = c("a", "b", "c", "d"),
                x = 1:8)
fit <- talvoro(y ~ ., d, ntree = 5, hcut = 0L, nodesize = 1, seed = 1)
talvoro_codes(fit, d[1:4, ])
}
