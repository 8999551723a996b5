# The generators for common designs against their compiled peers, at equal
# resamples (every one of 10,000 sets used: rule = tolerance(0)), this
# version beside the one in MOLVANE_BEFORE_LIB where given; and the making
# of 10,000 sets at 2,000 observations against what a user would write.
# Each case runs once at a tenth of the resamples before it is timed.
# Each version runs in a child R of its own (bench/md.R); rounds alternate
# the versions and the peers, and the tables give medians. Writes
# bench/DESIGNS.md and the speed section of bench/MANY.md. Run from the
# repository root with the package installed: make designs.
source(file.path("bench", "md.R"))
suppressPackageStartupMessages(library(bench))
versions <- bench_versions()
rounds <- as.integer(Sys.getenv("MOLVANE_BENCH_ROUNDS", "5"))
B <- 10000L

# Every case as data made from its own seed, the same in every child.
case_data <- function(name) {
  parts <- strsplit(name, " ")[[1L]]
  set.seed(match(parts[1L], c("two", "within", "signs", "table", "many")) * 1000 +
             nchar(name))
  size <- as.integer(parts[2L])
  switch(parts[1L],
    two = list(x = rnorm(size) + rep(c(0, 0.3 * sqrt(20 / size)), each = size / 2),
               g = rep(c(FALSE, TRUE), each = size / 2)),
    within = list(x = rnorm(size), g = rep(c(FALSE, TRUE), size / 2),
                  block = rep(seq_len(size / 20), each = 20)),
    signs = list(d = rnorm(size, 0.1)),
    table = list(tab = if (size == 41L) matrix(c(10L, 5L, 8L, 6L, 4L, 8L), 2L) else
      25L * matrix(c(10L, 5L, 8L, 6L, 4L, 8L), 2L)),
    many = {
      y <- matrix(rnorm(40 * 5000), 40)
      y[1:20, 1:500] <- y[1:20, 1:500] + 1
      list(y = y, g = rep(c(TRUE, FALSE), each = 20))
    })
}

cases <- c(paste("two", c(20, 200, 2000, 20000)), "within 2000", "within 200",
           paste("signs", c(20, 200, 2000)), "table 41", "table 1025")

# One molvane run of a case, in the cheapest form the version offers: the
# positions of a group gathered, a matrix product of the signs, the cells of
# the tables as a matrix (a list of tables where the version has no other).
molvane_case <- function(name, data, B) {
  kind <- strsplit(name, " ")[[1L]][1L]
  gather <- function(x, g) {
    half <- sum(g)
    total <- sum(x)
    function(p) {
      s2 <- .colSums(x[p], nrow(p), ncol(p))
      s2 / half - (total - s2) / (length(x) - half)
    }
  }
  run <- function(gen, stat, observed, alternative = "two.sided") {
    seq_pvalue(gen, stat, observed, vectorized = TRUE, rule = tolerance(0), max_samples = B,
               alternative = alternative)
  }
  set.seed(11)
  elapsed <- system.time(res <- switch(kind,
    two = {
      stat <- gather(data$x, data$g)
      run(permute_labels(data$g, form = "positions"), stat, stat(matrix(which(data$g))))
    },
    within = {
      stat <- gather(data$x, data$g)
      run(permute_within(data$g, data$block, form = "positions"), stat,
          stat(matrix(which(data$g))))
    },
    signs = {
      d <- data$d
      run(flip_signs(length(d)), function(s) drop(crossprod(d, s)), sum(d))
    },
    table = {
      tab <- data$tab
      E <- as.vector(outer(rowSums(tab), colSums(tab)) / sum(tab))
      if ("form" %in% names(formals(fixed_margins))) {
        run(fixed_margins(tab, form = "cells"), function(M) colSums((M - E)^2 / E),
            sum((as.vector(tab) - E)^2 / E), "greater")
      } else {
        run(fixed_margins(tab), function(l) vapply(l, function(t) sum((t - E)^2 / E), 0),
            sum((as.vector(tab) - E)^2 / E), "greater")
      }
    }))[["elapsed"]]
  c(elapsed = elapsed, p = res$p.value)
}

# The same test by its peer: coin's approximate test, or chisq.test()'s
# simulated p-value, at as many resamples.
peer_case <- function(name, data, B) {
  kind <- strsplit(name, " ")[[1L]][1L]
  set.seed(12)
  approx <- coin::approximate(nresample = B)
  elapsed <- system.time(p <- switch(kind,
    two = coin::pvalue(coin::oneway_test(data$x ~ factor(data$g), distribution = approx)),
    within = coin::pvalue(coin::oneway_test(data$x ~ factor(data$g) | factor(data$block),
                                            distribution = approx)),
    signs = {
      n <- length(data$d)
      y <- c(data$d, numeric(n))
      coin::pvalue(coin::symmetry_test(y ~ factor(rep(1:2, each = n)) | factor(rep(seq_len(n), 2)),
                                       distribution = approx))
    },
    table = stats::chisq.test(data$tab, simulate.p.value = TRUE, B = B)$p.value))[["elapsed"]]
  c(elapsed = elapsed, p = as.numeric(p))
}

# Many hypotheses: 5,000 features x 20 + 20 samples, 500 shifted by 1 sd,
# the default discoveries on a statistic that takes the hypotheses still
# running, against a fixed run of 10,000 shared permutations with BH, as a
# user writes it by hand (the same positions sampler, counts by colSums()).
many_case <- function(data, B, fixed = FALSE) {
  y <- data$y
  g <- data$g
  diff_at <- function(p, active = seq_len(ncol(y))) {
    w <- matrix(-1 / 20, nrow(y), ncol(p))
    w[cbind(as.vector(p), rep(seq_len(ncol(p)), each = nrow(p)))] <- 1 / 20
    crossprod(w, y[, active, drop = FALSE])
  }
  observed <- drop(diff_at(matrix(which(g))))
  gen <- permute_labels(g, form = "positions")
  set.seed(13)
  if (fixed) {
    elapsed <- system.time({
      count <- numeric(ncol(y))
      for (i in seq_len(B / 250)) {
        v <- diff_at(gen(250))
        count <- count + colSums(abs(v) >= rep(abs(observed), each = 250))
      }
      rejected <- sum(stats::p.adjust((count + 1) / (B + 1), "BH") <= 0.05)
    })[["elapsed"]]
  } else {
    elapsed <- system.time({
      res <- seq_pvalue(gen, diff_at, observed, vectorized = TRUE, alternative = "two.sided")
      rejected <- sum(res$decision == "rejected")
    })[["elapsed"]]
  }
  c(elapsed = elapsed, rejected = rejected)
}

rows <- NULL
for (r in seq_len(rounds)) {
  who <- c(names(versions), "peer")
  order <- if (r %% 2L) who else rev(who)
  for (v in order) {
    got <- if (v == "peer") {
      in_version("", function(cases, B, case_data, peer_case, many_case) {
        # A first short run of each case warms its code up, as a session's
        # earlier tests would have.
        c(lapply(cases, function(name) {
          peer_case(name, case_data(name), B / 10)
          peer_case(name, case_data(name), B)
        }), list(many_case(case_data("many"), B, fixed = TRUE)))
      }, list(cases = cases, B = B, case_data = case_data, peer_case = peer_case,
              many_case = many_case))
    } else {
      in_version(versions[[v]], function(cases, B, case_data, molvane_case, many_case) {
        c(lapply(cases, function(name) {
          molvane_case(name, case_data(name), B / 10)
          molvane_case(name, case_data(name), B)
        }), list(many_case(case_data("many"), B)))
      }, list(cases = cases, B = B, case_data = case_data, molvane_case = molvane_case,
              many_case = many_case))
    }
    rows <- rbind(rows, data.frame(round = r, who = v, case = c(cases, "many 5000"),
                                   elapsed = vapply(got, `[[`, 0, "elapsed"),
                                   value = vapply(got, `[[`, 0, 2L)))
  }
}
med <- stats::aggregate(cbind(elapsed, value) ~ who + case, rows, stats::median)
time_of <- function(who, case) med$elapsed[med$who == who & med$case == case]
value_of <- function(who, case) med$value[med$who == who & med$case == case]

label <- function(case) {
  parts <- strsplit(case, " ")[[1L]]
  n <- format(as.integer(parts[2L]), big.mark = ",")
  switch(parts[1L],
    two = sprintf("two samples, n = %s", n),
    within = sprintf("within blocks of 20, n = %s", n),
    signs = sprintf("sign flips, %s pairs", n),
    table = sprintf("2 x 3 table, N = %s", n),
    many = "5,000 features x 40 samples, discoveries")
}
peer_name <- function(case) {
  switch(strsplit(case, " ")[[1L]][1L], table = "chisq.test()", many = "fixed 10^4 + BH",
         "coin")
}
fmt_s <- function(s) ifelse(s < 1, sprintf("%.1f ms", 1e3 * s), sprintf("%.2f s", s))
versus <- function(cases) {
  out <- data.frame(design = vapply(cases, label, ""), peer = vapply(cases, peer_name, ""),
                    `peer time` = fmt_s(vapply(cases, function(c) time_of("peer", c), 0)),
                    check.names = FALSE)
  for (v in names(versions)) {
    out[[paste(v, "time")]] <- fmt_s(vapply(cases, function(c) time_of(v, c), 0))
    out[[paste(v, "/ peer")]] <- sprintf("%.2f", vapply(cases, function(c) {
      time_of(v, c) / time_of("peer", c)
    }, 0))
  }
  out
}

header <- sprintf("R: %s; coin %s; dqrng %s; %d rounds; run on %s", R.version.string,
                  packageVersion("coin"), packageVersion("dqrng"), rounds, format(Sys.Date()))
before_note <- if ("before" %in% names(versions)) {
  "\"before\" is the version in MOLVANE_BEFORE_LIB, \"now\" this one."
} else "Only this version was measured (MOLVANE_BEFORE_LIB unset)."
p_rows <- data.frame(design = vapply(cases, label, ""),
                     `molvane p` = sprintf("%.4f", vapply(cases, function(c) value_of("now", c), 0)),
                     `peer p` = sprintf("%.4f", vapply(cases, function(c) value_of("peer", c), 0)),
                     check.names = FALSE)

# Making 10,000 sets at 2,000 observations, this version only.
making <- in_version("", function() {
  set.seed(20261224)
  N <- 2000L
  n <- 10000L
  g <- rep(c(FALSE, TRUE), each = N / 2)
  strata <- rep(1:20, length.out = N)
  mf <- data.frame(y = rnorm(N), z = rnorm(N))
  fit <- lm(y ~ z, data = mf)
  tab <- matrix(c(300, 200, 500, 250, 400, 350), 2)
  mark <- function(...) {
    res <- bench::mark(..., check = FALSE, min_iterations = 5L, max_iterations = 5L,
                       filter_gc = FALSE, time_unit = "s")
    data.frame(method = names(list(...)), median = as.numeric(res$median),
               mem_alloc = as.numeric(res$mem_alloc), stringsAsFactors = FALSE)
  }
  rbind(
    cbind(design = "two groups", mark(
      `permute_labels(g)(n)` = permute_labels(g)(n),
      `permute_labels(g, form = "positions")(n)` = permute_labels(g, form = "positions")(n),
      `replicate(n, sample.int(N, m))` = replicate(n, sample.int(N, N / 2)),
      `replicate(n, sample(g))` = replicate(n, sample(g)))),
    cbind(design = "within 20 strata", mark(
      `permute_within(g, strata)(n)` = permute_within(g, strata)(n),
      `permute_within(g, strata, form = "positions")(n)` =
        permute_within(g, strata, form = "positions")(n),
      `replicate(n, ave() of sample)` = replicate(n, as.logical(ave(g, strata, FUN = sample))))),
    cbind(design = "paired, sign flips", mark(
      `flip_signs(N)(n)` = flip_signs(N)(n),
      `replicate(n, sample(c(-1, 1), N, TRUE))` = replicate(n, sample(c(-1, 1), N, TRUE)))),
    cbind(design = "bootstrap rows", mark(
      `bootstrap_rows(mf)(n)` = bootstrap_rows(mf)(n),
      `replicate(n, sample.int(N, N, TRUE))` = replicate(n, sample.int(N, N, TRUE)))),
    cbind(design = "2 x 3 table, fixed margins", mark(
      `fixed_margins(tab)(n)` = fixed_margins(tab)(n),
      `fixed_margins(tab, form = "cells")(n)` = fixed_margins(tab, form = "cells")(n),
      `r2dtable(n, ...)` = r2dtable(n, rowSums(tab), colSums(tab)))),
    cbind(design = "lm, simulate()", mark(
      `simulate_model(fit)(n)` = simulate_model(fit)(n),
      `simulate(fit, n)` = simulate(fit, nsim = n))))
})

kept <- kept_section("DESIGNS.md", "## Compiled batch samplers surveyed")
report <- c(
  "# Generators for common designs", "",
  "Written by `make designs` (bench/designs.R).", "", header, "",
  "## Against the peers, before and after", "",
  paste("Each test at 10,000 resamples, every one used (`rule = tolerance(0)`,",
        "`max_samples = 1e4`, `vectorized = TRUE`), in the cheapest form the version",
        "offers: the positions of a group gathered by `.colSums(x[p], nrow(p), ncol(p))`,",
        "one `crossprod()` of the signs, a table's cells as a matrix with the expected",
        "counts computed once. Each version in a child R of its own; medians of the",
        "rounds, which alternate the versions and the peers.", before_note,
        "Below 1: molvane faster."), "",
  md_table(versus(cases)), "",
  "The p-values of the last version and its peer, each from its own 10,000 resamples:", "",
  md_table(p_rows), "",
  "## Making 10,000 sets", "",
  paste("2,000 observations (two groups of 1,000 where there are groups), medians of",
        "5 runs of `bench::mark()` with garbage collections counted, this version."), "",
  md_table(data.frame(design = making$design, method = making$method,
                      time = fmt_s(making$median),
                      memory = format(bench::as_bench_bytes(making$mem_alloc)))),
  if (length(kept)) c("", kept))
write_report(report, "DESIGNS.md")

many_lines <- c(
  "## Speed: 5,000 features, the default discoveries", "",
  paste("Written by `make designs` (bench/designs.R). 5,000 features, 20 + 20",
        "samples, 500 shifted by 1 sd, two-sided; the statistic a matrix product that",
        "takes the hypotheses still running (`active`), on the positions of the first",
        "group. Against a fixed run of 10,000 shared permutations with BH, written by",
        "hand on the same sampler.", before_note), "", header, "",
  md_table(data.frame(
    run = c("fixed 10^4 + BH", names(versions)),
    time = fmt_s(c(time_of("peer", "many 5000"),
                   vapply(names(versions), function(v) time_of(v, "many 5000"), 0))),
    `/ fixed` = sprintf("%.2f", c(1, vapply(names(versions), function(v) {
      time_of(v, "many 5000") / time_of("peer", "many 5000")
    }, 0))),
    rejected = c(value_of("peer", "many 5000"),
                 vapply(names(versions), function(v) value_of(v, "many 5000"), 0)),
    check.names = FALSE)))
replace_section("MANY.md", many_lines[[1L]], many_lines)
