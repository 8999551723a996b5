# One call for the common tests: a formula or a table names the design, and
# a built-in statistic runs in batches on the package's generator for it,
# in the cheapest form (a gather or a matrix product per batch). Each design
# is a list: `samples` (a batch generator), `identity` (the observed data
# as a batch of one set), `statistics` (for each built-in statistic, a
# function of the two-sided flag giving the batch statistic), `sides`
# (whether its statistics have two sides), `what` (its words for the
# method) and `data_name`.

#' One call for the common Monte Carlo tests
#'
#' A permutation or randomisation test of a common design from a formula or
#' a table, as \code{t.test()} and \code{chisq.test()} take them: the
#' design is read off the call, and a built-in statistic runs in batches on
#' the package's generator for it (\code{\link{designs}}), in its cheapest
#' form, through \code{\link{seq_pvalue}()}. Every rule, \code{parallel},
#' \code{max_samples}, \code{update()} and \code{\link{last_run}()} work
#' as there.
#' @param x a formula (see Details), or a two-way table or matrix of counts.
#' @param data an optional data frame holding the formula's variables.
#' @param subset an optional vector of the observations to use, as in
#'   \code{\link[stats]{model.frame}()}.
#' @param na.action what to do with missing values, as in
#'   \code{\link[stats]{model.frame}()}; observations with any missing value
#'   are left out by default.
#' @param statistic the name of a built-in statistic of the design (the
#'   first in the table of Details is the default), or a function of the
#'   design's batch of sets (the form its generator makes, see Details),
#'   returning one number per set (or, for a matrix response, a row per set
#'   and a column per hypothesis).
#' @param alternative \code{"two.sided"}, \code{"greater"} or \code{"less"}.
#'   For a built-in statistic with two sides, two-sided is the default and
#'   is \eqn{|T - E T|} under the design, as \pkg{coin} reads it; a statistic
#'   with one side (k samples, tables) takes only \code{"greater"}, its
#'   default. For a function, as in \code{seq_pvalue()}, with
#'   \code{"greater"} the default.
#' @param rule a stopping rule (\code{\link{rules}}): \code{seq_pvalue()}'s
#'   default, \code{\link{decision}()} for one hypothesis and
#'   \code{\link{discoveries}()} for a matrix response, where not given;
#'   \code{\link{fixed}(B)} for a fixed number of resamples.
#' @param ... further arguments of \code{\link{seq_pvalue}()}:
#'   \code{max_samples}, \code{parallel}, \code{chunk_size},
#'   \code{conf_level}, \code{ties}, \code{tie_margin}.
#' @details
#' \tabular{lll}{
#'   \strong{call} \tab \strong{design} \tab \strong{statistics} \cr
#'   \code{y ~ g}, \code{g} of two levels \tab two samples, labels permuted
#'     (\code{permute_labels()}) \tab \code{"mean"}: the mean of the first
#'     level minus the second's; \code{"rank"}: the Wilcoxon rank sum of the
#'     first level (mid-ranks for ties) \cr
#'   \code{y ~ g}, three or more levels \tab k samples \tab \code{"mean"}: the
#'     between-group sum of squares; \code{"rank"}: Kruskal-Wallis's H \cr
#'   \code{y ~ g | b} \tab labels permuted within each level of \code{b}
#'     (\code{permute_within()}); where every block holds one observation
#'     of each of two levels, the paired design: the signs of the
#'     differences flipped (\code{flip_signs()}) \tab as above, ranks within
#'     blocks; paired: \code{"mean"}, the mean difference, \code{"rank"},
#'     Wilcoxon's signed rank V \cr
#'   \code{y ~ x}, \code{x} numeric \tab independence, \code{x} permuted
#'     \tab \code{"pearson"}, \code{"spearman"}: the correlations \cr
#'   a table, or \code{~ a + b} \tab an r x c table with fixed margins
#'     (\code{fixed_margins(form = "cells")}) \tab \code{"chisq"}: Pearson's
#'     \eqn{X^2}; \code{"lr"}: \eqn{G^2} \cr
#'   \code{Y ~ g}, \code{Y} a matrix \tab one hypothesis per column of
#'     \code{Y}, on the same sets \tab as for two or k samples (or pairs, or
#'     a numeric \code{g})
#' }
#' A numeric \code{g} asks for independence; give \code{factor(g)} for
#' groups coded as numbers. The linear statistics are one gather or one
#' matrix product per batch; a statistic given as a function is given the
#' batch the design's generator makes: the positions of the observations of
#' every group but the largest (\code{permute_labels(form = "positions")}),
#' the signs of the pairs, the permuted indices of the observations, or the
#' cells of the tables as a matrix. Every block of \code{b} must hold two
#' levels of \code{g} or more.
#'
#' A two-sided built-in statistic is counted as \eqn{|T - E T|} against
#' its observed value, with \eqn{E T} its mean under the design, so the
#' result's \code{statistic} is that distance and its \code{alternative}
#' the upper tail it is read on; \code{method} names the design and the
#' statistic, and \code{data.name} the formula's variables.
#' @return The result of \code{\link{seq_pvalue}()} for the design: a
#'   \code{"seq_pvalue"} object (an \code{"htest"}), or for a matrix
#'   response a \code{"seq_pvalue_many"} one.
#' @seealso \code{\link{seq_pvalue}()} for any design and statistic;
#'   \code{\link{designs}} for the generators; \code{\link{fixed}()}.
#' @examples
#' set.seed(1)
#' seq_test(extra ~ group, data = sleep)
#' # The same data are paired: ten patients, each under both drugs.
#' seq_test(extra ~ group | ID, data = sleep, rule = fixed(2000))
#' seq_test(weight ~ feed, data = chickwts, statistic = "rank")
#' seq_test(dist ~ speed, data = cars, statistic = "spearman")
#' seq_test(table(mtcars$cyl, mtcars$gear), rule = fixed(2000))
#' @export
seq_test <- function(x, ...) UseMethod("seq_test")

#' @rdname seq_test
#' @export
seq_test.formula <- function(x, data = NULL, subset, na.action = stats::na.omit,
                             statistic = NULL, alternative = NULL, rule = NULL, ...) {
  formula <- x
  if (length(formula) == 3L && is.null(formula[[2L]])) formula <- formula[-2L]
  rhs <- formula[[length(formula)]]
  strata <- NULL
  if (is.call(rhs) && identical(rhs[[1L]], as.name("|"))) {
    strata <- rhs[[3L]]
    rhs <- rhs[[2L]]
  }
  terms <- all.vars(rhs)
  if (length(formula) == 2L) {
    if (!is.null(strata) || length(terms) != 2L || !identical(rhs[[1L]], as.name("+"))) {
      abort_argument("x", sprintf(paste0(
        "A formula without a response must name the two variables of a table, as in ",
        "~ a + b, not %s."), deparse_short(formula, 60L)))
    }
  } else if (is.call(rhs) && as.character(rhs[[1L]]) %in% c("+", "*", ":", "-", "/", "^", "%in%")) {
    abort_argument("x", sprintf(paste0(
      "The formula's right side must be one variable (a grouping or a numeric one), with ",
      "a block after `|`, as in y ~ g or y ~ g | b, not %s."), deparse_short(rhs, 60L)))
  }
  # The variables through model.frame(), as stats' formula methods take
  # `data`, `subset` and `na.action`.
  whole <- if (length(formula) == 3L) {
    stats::as.formula(call("~", formula[[2L]], if (is.null(strata)) rhs else call("+", rhs, strata)),
                      env = environment(formula))
  } else formula
  frame_call <- match.call(expand.dots = FALSE)
  frame_call <- frame_call[c(1L, match(c("data", "subset", "na.action"), names(frame_call), 0L))]
  frame_call$formula <- whole
  frame_call[[1L]] <- quote(stats::model.frame)
  frame_call$drop.unused.levels <- TRUE
  frame <- tryCatch(eval(frame_call, parent.frame()), error = function(e) {
    abort_argument(if (is.null(data)) "x" else "data", sprintf(
      "The formula's variables could not be found or read: %s", conditionMessage(e)))
  })
  if (nrow(frame) < 2L) {
    abort_argument("x", sprintf("The formula's variables leave %d complete observation%s; a test needs at least 2.",
                                nrow(frame), if (nrow(frame) == 1L) "" else "s"))
  }
  if (length(formula) == 2L) {
    counts <- table(frame[[1L]], frame[[2L]], dnn = names(frame))
    design <- table_design(counts, paste(names(frame), collapse = " and "))
  } else {
    response <- frame[[1L]]
    on <- frame[[2L]]
    data_name <- sprintf("%s by %s", names(frame)[[1L]], names(frame)[[2L]])
    if (!is.null(strata)) data_name <- sprintf("%s within %s", data_name, names(frame)[[3L]])
    design <- formula_design(response, on, if (!is.null(strata)) frame[[3L]],
                             names(frame), data_name)
  }
  run_design(design, statistic, alternative, rule, list(...))
}

#' @rdname seq_test
#' @export
seq_test.table <- function(x, statistic = NULL, alternative = NULL, rule = NULL, ...) {
  run_design(table_design(x, deparse_short(substitute(x))), statistic, alternative, rule,
             list(...))
}

#' @rdname seq_test
#' @export
seq_test.matrix <- function(x, statistic = NULL, alternative = NULL, rule = NULL, ...) {
  run_design(table_design(x, deparse_short(substitute(x))), statistic, alternative, rule,
             list(...))
}

#' @rdname seq_test
#' @export
seq_test.default <- function(x, ...) {
  abort_argument("x", sprintf(paste0(
    "`x` must be a formula (y ~ g, y ~ g | b, y ~ x or ~ a + b) or a two-way table ",
    "of counts, not %s."), describe(x)))
}

# The run of a design: its statistic (a built-in one by name, or the
# caller's function of the design's batch), the side it is read on, and
# seq_pvalue() on the design's generator in batches.
run_design <- function(design, statistic, alternative, rule, more) {
  names_of <- names(design$statistics)
  taken <- intersect(names(more), c("samples", "observed", "vectorized", "tol", "h", "alpha",
                                   "risk", "thresholds", "boundaries", "adjust"))
  if (length(taken)) {
    abort_argument(taken[[1L]], sprintf(paste0(
      "`%s` is not an argument of seq_test(): the design gives the sets and the observed ",
      "statistic, and a rule's settings go to its constructor (`rule = decision(...)`)."),
      taken[[1L]]))
  }
  if (is.null(statistic) || is.character(statistic)) {
    name <- if (is.null(statistic)) names_of[[1L]] else
      pick_option(statistic, "statistic", names_of)
    two <- design$sides[[name]]
    side <- if (is.null(alternative)) {
      if (two) "two.sided" else "greater"
    } else pick_option(alternative, "alternative", c("two.sided", "greater", "less"))
    if (!two && side != "greater") {
      abort_argument("alternative", sprintf(paste0(
        "`alternative` = \"%s\": the statistic \"%s\" (%s) has one side, its large values; ",
        "give \"greater\" or leave `alternative` out."), side, name, design$what[[name]]))
    }
    # Two-sided is |T - E T| under the design, read on its upper tail.
    stat <- design$statistics[[name]](side == "two.sided")
    engine_side <- if (side == "two.sided") "greater" else side
    method <- sprintf("%s, %s%s", design$label, design$what[[name]],
                      switch(side, two.sided = if (two) ", two-sided (|T - E T|)" else "",
                             greater = if (two) ", greater" else "", less = ", less"))
  } else {
    if (!is.function(statistic)) {
      abort_argument("statistic", sprintf(paste0(
        "`statistic` must be one of %s, or a function of the design's batch, not %s."),
        paste0("\"", names_of, "\"", collapse = ", "), describe(statistic)))
    }
    stat <- statistic
    engine_side <- if (is.null(alternative)) "greater" else alternative
    method <- sprintf("%s, the statistic given", design$label)
  }
  observed <- stat(design$identity)
  observed <- if (design$many) {
    out <- as.vector(observed)
    names(out) <- design$hypotheses
    out
  } else drop(observed)
  # A statistic is given the hypotheses still running only in a
  # sequential run.
  if (design$many && isTRUE(more$parallel) && "active" %in% names(formals(stat))) {
    whole <- stat
    stat <- function(p) whole(p)
  }
  the$test_naming <- list(data_name = design$data_name, method = method)
  on.exit(the$test_naming <- NULL)
  args <- c(list(samples = design$samples, statistic = stat, observed = observed,
                 vectorized = TRUE, alternative = engine_side), more,
            if (!is.null(rule)) list(rule = rule))
  do.call(seq_pvalue, args)
}

# A design's batch statistic from values(batch, a), the statistics of a
# batch for the hypotheses `a` (of `width`) as a sets x hypotheses matrix:
# for many hypotheses a function that takes those still running
# (`active`), for one a plain function of the batch giving a vector.
batch_statistic <- function(values, width, many) {
  if (!many) return(function(batch) as.vector(values(batch, seq_len(width))))
  function(batch, active = NULL) values(batch, if (is.null(active)) seq_len(width) else active)
}

# The design of a response on a grouping or numeric variable, within
# strata; `vars` holds the three variables' names, for the messages.
formula_design <- function(response, on, strata, vars, data_name) {
  many <- is.matrix(response)
  if (!is.numeric(response) || (!many && !is.null(dim(response)))) {
    abort_argument("x", sprintf("The response `%s` must be numeric (a vector, or a matrix for many hypotheses), not %s.",
                                vars[[1L]], describe(response)))
  }
  y <- if (many) response else matrix(response)
  hypotheses <- if (many) {
    if (is.null(colnames(y))) paste0(vars[[1L]], seq_len(ncol(y))) else colnames(y)
  }
  if (is.numeric(on) && !is.object(on)) {
    if (!is.null(strata)) {
      abort_argument("x", sprintf(paste0(
        "A block (`| %s`) applies to group labels; `%s` is numeric, which asks for a test of ",
        "independence: give factor(%s) for groups."), vars[[3L]], vars[[2L]], vars[[2L]]))
    }
    return(independence_design(y, on, many, hypotheses, vars, data_name))
  }
  g <- droplevels(as.factor(on))
  if (nlevels(g) < 2L) {
    abort_argument("x", sprintf("The grouping variable `%s` must have at least two levels, not %d (%s).",
                                vars[[2L]], nlevels(g), paste0("\"", levels(g), "\"", collapse = ", ")))
  }
  b <- if (!is.null(strata)) droplevels(as.factor(strata))
  if (!is.null(b)) {
    one <- tapply(g, b, function(v) length(unique(v)) < 2L)
    if (any(one)) {
      first <- names(one)[one][[1L]]
      abort_argument("x", sprintf(paste0(
        "Every block of `%s` must hold at least two levels of `%s` to permute; block \"%s\" ",
        "holds %s only%s."), vars[[3L]], vars[[2L]], first,
        paste0("\"", unique(as.character(g[b == first])), "\"", collapse = ", "),
        if (sum(one) > 1L) sprintf(", and %d other blocks hold one level", sum(one) - 1L) else ""))
    }
    paired <- nlevels(g) == 2L && all(table(b, g) == 1L)
    if (paired) return(paired_design(y, g, b, many, hypotheses, vars, data_name))
  }
  groups_design(y, g, b, many, hypotheses, vars, data_name)
}

# Two or k samples, labels permuted among all or within blocks: the
# generator's positions of every group but the largest, whose sums give
# every group's by the total.
groups_design <- function(y, g, b, many, hypotheses, vars, data_name) {
  code <- as.integer(g)
  k <- nlevels(g)
  gen <- if (is.null(b)) permute_labels(code, form = "positions") else
    permute_within(code, b, form = "positions")
  stratum <- if (is.null(b)) rep(1L, length(code)) else as.integer(b)
  ranked <- matrix(if (is.null(b)) apply(y, 2L, rank) else
    apply(y, 2L, function(v) stats::ave(v, stratum, FUN = rank)), nrow(y))
  sums <- group_sums(code, k)
  # Each group's expected sum of v under the design: its share of each
  # block's values.
  expected <- function(v) {
    means <- rowsum(v, stratum) / as.vector(table(stratum))
    crossprod(table(factor(stratum, seq_len(max(stratum))), g), means)
  }
  # A statistic of the group sums as the batch statistic.
  batch <- function(v, of_sums) {
    batch_statistic(function(p, a) matrix(of_sums(sums$of(v, p, a), a), ncol(p)), ncol(v), many)
  }
  within <- if (is.null(b)) "" else " within blocks"
  design <- if (k == 2L) {
    two_group_statistics(y, ranked, batch, expected, tabulate(code, k), g, !is.null(b))
  } else {
    k_group_statistics(y, ranked, batch, tabulate(code, k), !is.null(b))
  }
  c(design, list(samples = gen, identity = sums$identity,
                 label = sprintf("%s samples, labels permuted%s",
                                 if (k == 2L) "two" else k, within),
                 data_name = data_name, many = many, hypotheses = hypotheses))
}

# Where the positions of a batch hold each group (all but the largest, by
# first appearance, as permute_labels() and permute_within() place them),
# the observed positions, and the sums of every group for a batch: an
# array of sets x hypotheses x groups.
group_sums <- function(code, k) {
  seen <- unique(code)
  sizes <- tabulate(code, k)
  placed <- setdiff(seen, seen[[which.max(tabulate(match(code, seen)))]])
  rows <- split(seq_len(sum(sizes[placed])), rep(seq_along(placed), sizes[placed]))
  of <- function(v, p, active) {
    v <- v[, active, drop = FALSE]
    count <- ncol(p)
    out <- array(0, c(count, ncol(v), k))
    rest <- matrix(colSums(v), count, ncol(v), byrow = TRUE)
    for (i in seq_along(placed)) {
      at <- p[rows[[i]], , drop = FALSE]
      s <- if (ncol(v) == 1L) {
        matrix(.colSums(v[at], nrow(at), count))
      } else {
        w <- matrix(0, nrow(v), count)
        w[cbind(as.vector(at), rep(seq_len(count), each = nrow(at)))] <- 1
        crossprod(w, v)
      }
      out[, , placed[[i]]] <- s
      rest <- rest - s
    }
    out[, , setdiff(seq_len(k), placed)] <- rest
    out
  }
  list(of = of, identity = matrix(unlist(lapply(placed, function(l) which(code == l)))))
}

# Two groups: the difference in means and the rank sum of the first level,
# two-sided as |T - E T|.
two_group_statistics <- function(y, ranked, batch, expected, sizes, g, blocked) {
  # T of the group sums, and for two sides its distance from E T, `e`.
  centred <- function(of_sums, e) {
    function(two) {
      function(s, a) {
        t <- matrix(of_sums(s), dim(s)[[1L]])
        if (two) abs(t - rep(e[a], each = nrow(t))) else t
      }
    }
  }
  es <- expected(y)
  mean_t <- centred(function(s) s[, , 1L] / sizes[[1L]] - s[, , 2L] / sizes[[2L]],
                    es[1L, ] / sizes[[1L]] - es[2L, ] / sizes[[2L]])
  rank_t <- centred(function(s) s[, , 1L], expected(ranked)[1L, ])
  list(statistics = list(mean = function(two) batch(y, mean_t(two)),
                         rank = function(two) batch(ranked, rank_t(two))),
       what = c(mean = sprintf("difference in means (%s minus %s)", levels(g)[[1L]],
                               levels(g)[[2L]]),
                rank = sprintf("Wilcoxon rank sum of %s%s", levels(g)[[1L]],
                               if (blocked) " (ranks within blocks)" else "")),
       sides = c(mean = TRUE, rank = TRUE))
}

# k groups: the between-group sum of squares and Kruskal-Wallis's H, with
# its correction for ties; both have one side.
k_group_statistics <- function(y, ranked, batch, sizes, blocked) {
  n <- nrow(y)
  between <- function(v, finish) {
    function(s, a) {
      t <- 0
      for (l in seq_along(sizes)) t <- t + s[, , l]^2 / sizes[[l]]
      t <- matrix(t, dim(s)[[1L]])
      finish(t - rep(colSums(v[, a, drop = FALSE])^2 / n, each = nrow(t)), a)
    }
  }
  kruskal <- function(t, a) {
    ties <- apply(y[, a, drop = FALSE], 2L, function(v) {
      counts <- table(v)
      1 - sum(counts^3 - counts) / (n^3 - n)
    })
    12 / (n * (n + 1)) * t / rep(ties, each = nrow(t))
  }
  list(statistics = list(mean = function(two) batch(y, between(y, function(t, a) t)),
                         rank = function(two) batch(ranked, between(ranked, kruskal))),
       what = c(mean = "between-group sum of squares",
                rank = if (blocked) "Kruskal-Wallis H on ranks within blocks" else
                  "Kruskal-Wallis H"),
       sides = c(mean = FALSE, rank = FALSE))
}

# Blocks of one observation of each of two levels: the signs of the
# differences flipped.
paired_design <- function(y, g, b, many, hypotheses, vars, data_name) {
  first <- g == levels(g)[[1L]]
  order_1 <- order(b[first])
  order_2 <- order(b[!first])
  d <- y[first, , drop = FALSE][order_1, , drop = FALSE] -
    y[!first, , drop = FALSE][order_2, , drop = FALSE]
  pairs <- nrow(d)
  # A statistic linear in the signs: its centre plus crossprod(s, w), where
  # the centre is its mean under the design.
  linear <- function(w, centre) {
    function(two) {
      batch_statistic(function(s, a) {
        t <- crossprod(s, w[, a, drop = FALSE])
        if (two) abs(t) else t + rep(centre[a], each = nrow(t))
      }, ncol(w), many)
    }
  }
  # The signed rank statistic V, the ranks of the positive differences, is
  # R / 2 + sum(r sign(d) s) / 2 for signs s; zero differences take no rank.
  ranks <- apply(d, 2L, function(v) {
    r <- numeric(length(v))
    r[v != 0] <- rank(abs(v[v != 0]))
    r * sign(v)
  })
  ranks <- matrix(ranks, pairs)
  statistics <- list(mean = linear(d / pairs, numeric(ncol(d))),
                     rank = linear(ranks / 2, colSums(abs(ranks)) / 2))
  what <- c(mean = sprintf("mean difference (%s minus %s)", levels(g)[[1L]], levels(g)[[2L]]),
            rank = "Wilcoxon signed rank V")
  list(samples = flip_signs(pairs), identity = matrix(1, pairs), statistics = statistics,
       what = what, sides = c(mean = TRUE, rank = TRUE),
       label = sprintf("paired (%d blocks), signs of the differences flipped", pairs),
       data_name = data_name, many = many, hypotheses = hypotheses)
}

# Two numeric variables: one permuted against the other. The correlation
# is the product of the centred values over their scales, so a batch is
# one gather and one matrix product.
independence_design <- function(y, x, many, hypotheses, vars, data_name) {
  n <- length(x)
  if (n != nrow(y)) {
    abort_argument("x", "The formula's variables must have one value per observation.")
  }
  correlation <- function(v, w) {
    vc <- v - mean(v)
    wc <- sweep(w, 2L, colMeans(w))
    scale <- sqrt(sum(vc^2)) * sqrt(colSums(wc^2))
    if (sum(vc^2) == 0 || any(scale == 0)) {
      abort_argument("x", "A correlation needs variables that are not constant.")
    }
    function(two) {
      batch_statistic(function(perm, a) {
        t <- crossprod(matrix(vc[perm], n), wc[, a, drop = FALSE]) /
          rep(scale[a], each = ncol(perm))
        if (two) abs(t) else t
      }, ncol(w), many)
    }
  }
  ranked <- matrix(apply(y, 2L, rank), n)
  statistics <- list(pearson = correlation(as.double(x), y),
                     spearman = correlation(rank(x), ranked))
  list(samples = permute_labels(seq_len(n)), identity = matrix(seq_len(n)),
       statistics = statistics,
       what = c(pearson = "Pearson's correlation", spearman = "Spearman's rank correlation"),
       sides = c(pearson = TRUE, spearman = TRUE),
       label = sprintf("independence of %s and %s, %s permuted", vars[[1L]], vars[[2L]],
                       vars[[2L]]),
       data_name = data_name, many = many, hypotheses = hypotheses)
}

# An r x c table with fixed margins: the cells of the reference tables as a
# matrix, and the expected counts computed once.
table_design <- function(counts, data_name) {
  gen <- fixed_margins(counts, form = "cells")
  e <- as.vector(outer(rowSums(counts), colSums(counts)) / sum(counts))
  keep <- e > 0
  ek <- e[keep]
  chisq <- function(two) function(m) colSums((m[keep, , drop = FALSE] - ek)^2 / ek)
  lr <- function(two) {
    function(m) {
      mk <- m[keep, , drop = FALSE]
      terms <- mk * log(mk / ek)
      terms[mk == 0] <- 0
      2 * colSums(terms)
    }
  }
  list(samples = gen, identity = matrix(as.vector(counts)),
       statistics = list(chisq = chisq, lr = lr),
       what = c(chisq = "Pearson's chi-squared", lr = "likelihood ratio G^2"),
       sides = c(chisq = FALSE, lr = FALSE),
       label = sprintf("%d x %d table, margins fixed", nrow(counts), ncol(counts)),
       data_name = data_name, many = FALSE, hypotheses = NULL)
}
