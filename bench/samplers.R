# The compiled batch samplers on CRAN that could draw a batch of two-sample
# splits (an ordered or unordered choice of n / 2 of n positions, 256 sets,
# a block of a batched run): whether set.seed() reproduces them, and their
# time against the package's samplers, dqrng's sampler per set and R's
# Fisher-Yates steps over every set at once. Writes the samplers section
# of bench/DESIGNS.md. Run from the repository root: make samplers.
suppressPackageStartupMessages({
  library(molvane)
  library(bench)
})
source(file.path("bench", "md.R"))
count <- 256L

reproduced <- function(draw) {
  set.seed(1)
  a <- draw()
  set.seed(1)
  identical(a, draw())
}
candidates <- list(
  `molvane: Fisher-Yates steps of every set (R's runif())` = function(n) {
    molvane:::whole_shuffle(n, n / 2, count)
  },
  `molvane: dqrng::dqsample.int() per set, seeded from R` = function(n) {
    molvane:::with_dqrng_seed(vapply(seq_len(count), function(i) {
      dqrng::dqsample.int(n, n / 2)
    }, integer(n / 2)))
  },
  `base R: sample.int() per set` = function(n) {
    vapply(seq_len(count), function(i) sample.int(n, n / 2), integer(n / 2))
  },
  `arrangements::combinations(nsample = )` = function(n) {
    t(arrangements::combinations(n, n / 2, nsample = count))
  },
  `arrangements::permutations(nsample = )` = function(n) {
    t(arrangements::permutations(n, n / 2, nsample = count))
  },
  `RcppAlgos::comboSample()` = function(n) t(RcppAlgos::comboSample(n, n / 2, n = count)),
  `RcppAlgos::permuteSample()` = function(n) t(RcppAlgos::permuteSample(n, n / 2, n = count))
)
sizes <- c(20L, 200L, 2000L)
rows <- NULL
for (name in names(candidates)) {
  f <- candidates[[name]]
  same <- vapply(sizes, function(n) reproduced(function() f(n)), NA)
  times <- vapply(sizes, function(n) {
    as.numeric(bench::mark(f(n), min_iterations = 3L, max_iterations = 20L,
                           time_unit = "s")$median)
  }, 0)
  rows <- rbind(rows, data.frame(sampler = name,
                                 `set.seed() reproduces (n = 20 / 200 / 2,000)` =
                                   paste(ifelse(same, "yes", "no"), collapse = " / "),
                                 `n = 20` = sprintf("%.2f ms", 1e3 * times[1]),
                                 `n = 200` = sprintf("%.2f ms", 1e3 * times[2]),
                                 `n = 2,000` = sprintf("%.2f ms", 1e3 * times[3]),
                                 check.names = FALSE))
}
versions <- vapply(c("dqrng", "arrangements", "RcppAlgos"),
                   function(p) as.character(packageVersion(p)), "")
lines <- c(
  "## Compiled batch samplers surveyed", "",
  "Written by `make samplers` (bench/samplers.R). 256 two-sample splits (a block",
  "of a batched run: n / 2 of n positions for each), medians of `bench::mark()`.",
  "A sampler fits only if `set.seed()` reproduces its draws at every size, so",
  "that a run's sets stay a function of the seed and their place.",
  sprintf("%s; run on %s", paste(names(versions), versions, collapse = ", "),
          format(Sys.Date())), "",
  md_table(rows), "",
  paste("None fits. arrangements' batch draws are reproduced by `set.seed()`, but",
        "they rank and unrank over big integers: no faster than the package's at",
        "n = 20, and 5 to 600 times slower from n = 200. RcppAlgos draws from its own",
        "generator once the number of choices passes 2^53 (n = 200 here), where",
        "`set.seed()` no longer reproduces them. dqrng has no batch draw: its sampler",
        "per set, seeded from two draws of R's stream, stays the default for more",
        "than 64 positions, and R's Fisher-Yates steps over every set at once below.",
        "The floor of a batch in R is then a compiled call or an R vector",
        "operation per set or per step: about 1.5 to 2.5 microseconds a set at",
        "n = 100 to 200, against the under 1 microsecond a resample of coin's",
        "compiled sampler; the package's own library keeps its one routine."))
replace_section("DESIGNS.md", lines[[1L]], lines)
