# Many hypotheses from the same reference sets: `observed` of length m, and a
# statistic that gives m numbers per set (or, with `vectorized = TRUE`, a
# matrix with a row per set of its batch and a column per hypothesis). Each
# set is made and evaluated once, for all hypotheses still running, and the
# counts are kept per hypothesis; nothing else is kept, so that a run over
# thousands of hypotheses and sets holds m counts, not a matrix of their
# statistics.
#
# The sets go in blocks: 64, then a quarter more than the sets done, a
# schedule fixed by the number of sets alone, so that per-set and batched
# runs take the same steps. Within a block every hypothesis's rule is
# applied set by set, from its counts (a rule over the counts: "exceedances"
# or "buckets", or "decision" for one hypothesis at a time with adjust =
# "none"), so that it stops where it would alone. The multiple-testing
# decision is read at the end of each block (decide_many()). The run stops
# at the end of the block in which the last hypothesis stopped; `computed`
# counts the sets evaluated.
many_run <- function(settings, source, state = NULL) {
  observed <- settings$observed
  m <- length(observed)
  n <- source$n
  sides <- lapply(seq_len(m), function(j) {
    alt <- settings$alternatives[[j]]
    list(two = alt == "two.sided",
         lower = if (alt != "greater") one_side("less", settings$ties, observed[[j]]),
         upper = if (alt != "less") one_side("greater", settings$ties, observed[[j]]))
  })
  two <- vapply(sides, `[[`, FALSE, "two")
  below <- vapply(sides, function(s) is.null(s$upper), FALSE)
  # The count each hypothesis's rule follows: its smaller tail when
  # two-sided, else its one tail.
  followed <- function(lo, up) ifelse(two, pmin(lo, up), ifelse(below, lo, up))
  lower <- integer(m)       # each tail's count so far, over the counted sets
  upper <- integer(m)
  counted <- integer(m)
  missing <- integer(m)
  # Per hypothesis: the sets it used, and whether its rule stopped it.
  used <- rep(NA_integer_, m)
  stopped <- rep(FALSE, m)
  rule <- settings$rule
  multiple <- rule$name == "decision" && !identical(rule$adjust, "none")
  bounds <- if (multiple) matrix(c(0, 1), 2L, m)
  evaluate <- many_evaluator(settings, source, m)
  done <- 0L
  blocks <- 0L
  # A continued run (update()) starts from the counts of the first.
  if (!is.null(state)) {
    lower <- state$lower
    upper <- state$upper
    counted <- state$counted
    missing <- state$missing
    used <- state$used
    stopped <- state$stopped
    bounds <- state$bounds
    done <- state$done
    blocks <- state$blocks
    used[!stopped] <- NA_integer_
  }
  while (done < n && !all(stopped)) {
    count <- as.integer(min(n - done, max(64L, ceiling(done / 4))))
    active <- which(!stopped)
    values <- evaluate(done, count, active)
    blocks <- blocks + 1L
    for (i in seq_along(active)) {
      j <- active[[i]]
      v <- values[, i]
      present <- !is.na(v)
      hit_low <- if (is.null(sides[[j]]$lower)) rep(FALSE, count) else exceeds(sides[[j]]$lower, v)
      hit_up <- if (is.null(sides[[j]]$upper)) rep(FALSE, count) else exceeds(sides[[j]]$upper, v)
      lo <- lower[[j]] + cumsum(hit_low)
      up <- upper[[j]] + cumsum(hit_up)
      k <- counted[[j]] + cumsum(present)
      b <- if (two[[j]]) pmin(lo, up) else if (below[[j]]) lo else up
      at <- NA_integer_
      if (!multiple) {
        # The rule is asked only at the sets with a statistic, as alone.
        asks <- which(present)
        if (length(asks)) {
          stop_here <- rule_stops(rule, two[[j]], b[asks], k[asks])
          at <- asks[which(stop_here)[1L]]
        }
      }
      last <- if (is.na(at)) count else at
      lower[[j]] <- lo[[last]]
      upper[[j]] <- up[[last]]
      counted[[j]] <- k[[last]]
      missing[[j]] <- missing[[j]] + sum(!present[seq_len(last)])
      if (!is.na(at)) {
        stopped[[j]] <- TRUE
        used[[j]] <- done + at
      }
    }
    done <- done + count
    if (multiple) {
      b <- followed(lower, upper)
      settled <- decide_many(rule, b, counted, two, bounds, stopped)
      bounds <- settled$bounds
      newly <- settled$settled & !stopped
      used[newly] <- done
      stopped <- stopped | settled$settled
    }
    if (!any(counted) && done >= missing_limit) {
      abort(sprintf(paste0("`statistic` returned NA or NaN for every hypothesis in ",
                           "each of the first %d reference sets, so there is ",
                           "nothing to estimate from."), done),
            "molvane_missing_error")
    }
  }
  used[!stopped] <- done
  b <- followed(lower, upper)
  list(exceedances = as.integer(b), counted = counted, missing = missing,
       evaluations = as.integer(used), early_stop = stopped, lower = lower,
       upper = upper, two = two, computed = done, blocks = blocks,
       bounds = bounds,
       state = list(lower = lower, upper = upper, counted = counted, missing = missing,
                    used = as.integer(used), stopped = stopped, bounds = bounds,
                    done = done, blocks = blocks))
}

# Whether a hypothesis's rule stops at each of its counts (b, k): the rule
# over the counts, the threshold halved for a two-sided one.
rule_stops <- function(rule, two, b, k) {
  r <- if (two) rule$two_sided else rule
  r$stops_at(b, k)
}

# The statistics of `count` sets after the first `done`, for the hypotheses
# `active`: a matrix with a row per set and a column per active hypothesis.
# A statistic with an argument `active` is given the indices of the
# hypotheses still running and returns their values only.
many_evaluator <- function(settings, source, m) {
  statistic <- settings$statistic
  takes_active <- "active" %in% names(formals(args(statistic)))
  values_of <- function(value, expected, first, count) {
    if (!is_number_kind(value) || length(value) != expected * count) {
      abort(sprintf(paste0("`statistic` must return %d numbers for reference set%s %s ",
                           "(one per hypothesis%s), but it returned %s."),
                    expected, if (count > 1L) "s" else "",
                    if (count > 1L) sprintf("%d to %d", first + 1L, first + count) else first + 1L,
                    if (count > 1L) " for each set, as a matrix with a row per set" else "",
                    describe(value, returned = TRUE)),
            "molvane_value_error", position = first + 1L)
    }
    if (count > 1L && !identical(dim(value), c(count, expected))) {
      abort(sprintf(paste0("With `vectorized = TRUE` and %d hypotheses, `statistic` must ",
                           "return a %d x %d matrix (a row per set, a column per ",
                           "hypothesis), but it returned %s."),
                    expected, count, expected, describe(value, returned = TRUE)),
            "molvane_value_error", position = first + 1L)
    }
    matrix(as.double(value), count, expected)
  }
  call <- function(x, active) {
    if (takes_active) statistic(x, active = active) else statistic(x)
  }
  backend <- settings$backend
  if (!is.null(backend)) {
    # A block goes out as one piece per worker, in set order, and comes
    # back whole; a list's run is then the sequential run.
    return(function(done, count, active) {
      share <- ceiling(count / backend$workers)
      firsts <- seq.int(0L, count - 1L, by = share)
      pieces <- lapply(firsts, function(f) {
        backend$launch(done + f, as.integer(min(share, count - f)))
      })
      rows <- lapply(pieces, function(fut) {
        value <- future::value(fut)
        first <- attr(fut, "molvane_first") - 1L
        size <- attr(fut, "molvane_count")
        if (settings$vectorized) {
          values_of(value$batch, m, first, size)
        } else {
          # The runner hands back a value that is not one double whole,
          # in a list of its own.
          do.call(rbind, lapply(seq_len(size), function(i) {
            values_of(value[[i]][[1L]], m, first + i - 1L, 1L)
          }))
        }
      })
      do.call(rbind, rows)[, active, drop = FALSE]
    })
  }
  function(done, count, active) {
    expected <- if (takes_active) length(active) else m
    out <- if (settings$vectorized) {
      values_of(call(source$batch(done, count), active), expected, done, count)
    } else {
      rows <- matrix(0, count, expected)
      for (i in seq_len(count)) {
        x <- if (source$kind == "list") source$sets[[done + i]] else source$generate()
        rows[i, ] <- values_of(call(x, active), expected, done + i - 1L, 1L)
      }
      rows
    }
    if (takes_active) out else out[, active, drop = FALSE]
  }
}

# The multiple-testing decision: with chance at least 1 - risk, every
# hypothesis's confidence sequence (at level 1 - risk / m, on the smaller
# tail at half that for a two-sided one) holds its p at every set at once.
# The procedure (p.adjust()'s method at level alpha) is monotone: smaller
# p-values reject no fewer hypotheses. So applied to the sequences' upper
# ends it rejects only hypotheses it rejects at the true p-values, and
# applied to their lower ends it rejects all of those: a hypothesis
# rejected at the upper ends, or not rejected at the lower ends, is
# classified as the exact p-values would classify it. The ends are
# intersected over the checks (each holds at every set at once, so their
# intersection does), which makes the settled hypotheses stay settled; a
# settled one stops counting and keeps its ends.
decide_many <- function(rule, b, counted, two, bounds, stopped) {
  m <- length(b)
  eps <- rule$risk / m
  live <- !stopped
  if (any(live)) {
    now <- robbins_bounds(b[live], counted[live], ifelse(two[live], eps / 2, eps))
    sides <- ifelse(two[live], 2, 1)
    bounds[1L, live] <- pmax(bounds[1L, live], pmin(1, sides * now[1L, ]))
    bounds[2L, live] <- pmin(bounds[2L, live], pmin(1, sides * now[2L, ]))
  }
  surely <- stats::p.adjust(bounds[2L, ], rule$adjust) <= rule$alpha
  maybe <- stats::p.adjust(bounds[1L, ], rule$adjust) <= rule$alpha
  list(settled = surely | !maybe, rejected = surely, bounds = bounds)
}

# A run on its backend: the future backend of parallel runs (workers.R)
# with its first stream, kept for update(), or this session.
run_many <- function(settings, source, state = NULL) {
  if (isTRUE(settings$parallel)) {
    backend <- future_backend(settings, source, if (is.null(state)) 0L else state$done,
                              state$start)
    on.exit(backend$close(list()))
    settings$backend <- backend
  }
  run <- many_run(settings, source, state)
  run$state$start <- settings$backend$start
  run
}

# The front end for many hypotheses, called by seq_pvalue() when `observed`
# has length 2 or more. The tolerance rule follows one statistic's sequence
# set by set and has no per-hypothesis form here; the default rule is the
# multiple-testing decision.
seq_pvalue_many <- function(origin, samples, statistic, observed, conf_level,
                            parallel, chunk_size, alternative, ties, rule, h,
                            alpha, risk, thresholds, adjust, vectorized,
                            data_name, given) {
  m <- length(observed)
  if (anyNA(observed)) {
    abort_argument("observed", sprintf("`observed` must hold no NA or NaN, but %d of its %d values are.",
                                       sum(is.na(observed)), m))
  }
  check_conf_level(conf_level)
  check_flag(parallel, "parallel")
  if (parallel && "active" %in% names(formals(args(statistic)))) {
    abort_argument("parallel", paste0("A statistic with an argument `active` is given the running ",
                                      "hypotheses only in a sequential run; with `parallel = TRUE` ",
                                      "it must compute all of them."))
  }
  if (!is.null(chunk_size)) {
    abort_argument("chunk_size", "`chunk_size` does not apply to many hypotheses: the blocks follow the sets done.")
  }
  choices <- c("greater", "less", "two.sided")
  # The front end has read a missing `alternative` as "greater", so a
  # vector of three is one per hypothesis, whatever its order.
  if (!is.character(alternative) || !(length(alternative) %in% c(1L, m))) {
    abort_argument("alternative", sprintf(paste0("`alternative` must be one of %s for all ",
                                                 "%d hypotheses, or one per hypothesis, not %s."),
                                          paste0("\"", choices, "\"", collapse = ", "), m,
                                          describe(alternative)))
  }
  alternatives <- rep_len(vapply(alternative, function(a) choose(a, "alternative", choices), ""), m)
  ties <- choose(ties, "ties", c("include", "exclude"))
  rule <- choose(rule, "rule", c("decision", "tol", "exceedances", "buckets"))
  if (rule == "tol" || given[["tol"]]) {
    name <- if (given[["tol"]]) "tol" else "rule"
    abort_argument(name,
                   paste0(if (name == "tol") "`tol`" else "`rule = \"tol\"`",
                          " asks for the tolerance rule, which follows one statistic's ",
                          "sequence; for many hypotheses use rule = \"decision\" (the ",
                          "default), \"exceedances\" or \"buckets\"."))
  }
  if (given[["boundaries"]]) {
    abort_argument("boundaries", "`boundaries` applies to one hypothesis; many hypotheses are decided from their confidence sequences.")
  }
  if (given[["adjust"]] && rule != "decision") {
    abort_argument("adjust", sprintf("`adjust` applies only with rule = \"decision\"; this run's rule is \"%s\".", rule))
  }
  if (rule == "exceedances") h <- check_count(h, "h", lowest = 1)
  if (rule %in% c("decision", "buckets")) risk <- check_share(risk, "risk")
  if (rule == "decision") {
    alpha <- check_share(alpha, "alpha")
    if (!is.character(adjust) || length(adjust) != 1L || !adjust %in% stats::p.adjust.methods) {
      abort_argument("adjust", sprintf("`adjust` must be one of p.adjust()'s methods (%s), not %s.",
                                       paste0("\"", stats::p.adjust.methods, "\"", collapse = ", "),
                                       describe(adjust)))
    }
  }
  if (rule == "buckets") thresholds <- check_thresholds(thresholds)
  make <- function(sides) {
    if (rule == "decision" && adjust == "none") {
      return(new_rule("decision", alpha = alpha, risk = risk, boundaries = "sequence",
                      sides = sides))
    }
    new_rule(rule, h = h, alpha = alpha, risk = risk, thresholds = thresholds,
             sides = sides)
  }
  rule_object <- make(1)
  rule_object$two_sided <- make(2)
  if (rule == "decision") {
    rule_object$adjust <- adjust
    rule_object$risk <- risk
    rule_object$alpha <- alpha
  }
  if (is.null(names(observed))) names(observed) <- paste0("H", seq_len(m))
  settings <- list(statistic = statistic, observed = observed,
                   alternatives = alternatives, ties = ties, rule = rule_object,
                   vectorized = vectorized)
  settings$parallel <- parallel
  source <- open_source(origin, samples)
  on.exit(for (r in list(rule_object, rule_object$two_sided)) if (!is.null(r$forget)) r$forget())
  run <- run_many(settings, source)
  new_seq_pvalue_many(run, settings, origin, conf_level, data_name, source$state())
}

# The result. What update() needs to go on (the settings, the counts, where
# the random number generator stood) is kept as the attribute "run".
new_seq_pvalue_many <- function(run, settings, origin, conf_level, data_name,
                                seed = NULL) {
  rule <- settings$rule
  m <- length(settings$observed)
  sides <- ifelse(run$two, 2, 1)
  outcome <- function(j) {
    list(exceedances = run$exceedances[[j]], counted = run$counted[[j]],
         early_stop = run$early_stop[[j]])
  }
  p_one <- vapply(seq_len(m), function(j) rule_p_value(rule, outcome(j)), 0)
  estimate <- vapply(seq_len(m), function(j) p_estimate(rule, outcome(j)), 0)
  cp <- vapply(seq_len(m), function(j) {
    clopper_pearson(run$exceedances[[j]], run$counted[[j]], conf_level)
  }, c(0, 0))
  anytime <- vapply(seq_len(m), function(j) anytime_p(run$exceedances[[j]], run$counted[[j]]), 0)
  cs <- robbins_bounds(run$exceedances, run$counted, (1 - conf_level) / sides)
  interval <- function(x) {
    out <- t(matrix(pmin(1, rep(sides, each = 2L) * x), 2L))
    dimnames(out) <- list(names(settings$observed), c("lower", "upper"))
    out
  }
  decision <- NULL
  if (rule$name == "decision") {
    decision <- if (identical(rule$adjust, "none")) {
      vapply(seq_len(m), function(j) {
        r <- if (run$two[[j]]) rule$two_sided else rule
        answer_of(r, outcome(j))
      }, "")
    } else {
      rejected <- stats::p.adjust(run$bounds[2L, ], rule$adjust) <= rule$alpha
      kept <- stats::p.adjust(run$bounds[1L, ], rule$adjust) > rule$alpha
      ifelse(rejected, "rejected", ifelse(kept, "not rejected", "undecided"))
    }
  }
  bucket <- NULL
  if (rule$name == "buckets") {
    bucket <- vapply(seq_len(m), function(j) {
      r <- if (run$two[[j]]) rule$two_sided else rule
      answer_of(r, outcome(j))
    }, "")
  }
  named <- function(x) stats::setNames(x, names(settings$observed))
  structure(list(
    statistic = settings$observed,
    p.value = named(pmin(1, sides * p_one)),
    alternative = named(settings$alternatives),
    method = "Sequential Monte Carlo tests of many hypotheses",
    data.name = data_name,
    p_estimate = named(pmin(1, sides * estimate)),
    p_interval = interval(cp),
    p_anytime = named(pmin(1, sides * anytime)),
    p_anytime_interval = interval(cs),
    conf_level = conf_level,
    evaluations = named(run$evaluations),
    counted = named(run$counted),
    exceedances = named(run$exceedances),
    missing = named(run$missing),
    early_stop = named(run$early_stop),
    decision = if (!is.null(decision)) named(decision),
    bucket = if (!is.null(bucket)) named(bucket),
    rule = rule$name,
    adjust = if (rule$name == "decision") rule$adjust else NA_character_,
    alpha = if (rule$name == "decision") rule$alpha else NA_real_,
    risk = if (rule$name %in% c("decision", "buckets")) rule$risk else NA_real_,
    h = rule$h,
    ties = settings$ties,
    sets = run$computed,
    n_samples = as.integer(origin$n),
    source = origin$kind
  ), class = "seq_pvalue_many",
  run = list(settings = settings, origin = origin, state = run$state, seed = seed,
             conf_level = conf_level, data_name = data_name))
}

# A summary of the run, not m lines: as.data.frame() has a row per
# hypothesis.
#' @method format seq_pvalue_many
#' @export
#' @noRd
format.seq_pvalue_many <- function(x, digits = 4L, ...) {
  num <- function(v) format(v, digits = digits)
  m <- length(x$p.value)
  answer <- if (x$rule == "decision") {
    counts <- table(factor(x$decision, c("rejected", "not rejected", "p <= alpha",
                                         "p > alpha", "undecided")))
    counts <- counts[counts > 0 | names(counts) == "undecided"]
    sprintf("  decision:    %s (%s at alpha = %s, risk at most %s)",
            paste(sprintf("%s %d", names(counts), counts), collapse = ", "),
            if (x$adjust == "none") "each hypothesis" else x$adjust, num(x$alpha),
            num(x$risk))
  } else if (x$rule == "buckets") {
    counts <- table(x$bucket)
    sprintf("  buckets:     %s (risk at most %s)",
            paste(sprintf("%s %d", names(counts), counts), collapse = ", "), num(x$risk))
  } else {
    sprintf("  stopped:     %d of %d hypotheses at exceedance h = %d",
            sum(x$early_stop), m, x$h)
  }
  c(sprintf("Sequential Monte Carlo p-values of %d hypotheses", m),
    if (!is.na(x$data.name)) sprintf("  data:        %s", x$data.name),
    answer,
    sprintf("  p-values:    %s to %s (median %s)", num(min(x$p.value)), num(max(x$p.value)),
            num(stats::median(x$p.value))),
    sprintf("  evaluated:   %d of at most %d reference sets; each hypothesis used %d to %d",
            x$sets, x$n_samples, min(x$evaluations), max(x$evaluations)),
    if (any(x$missing > 0)) {
      sprintf("  missing:     %d statistics were NA or NaN, left out of their hypotheses' counts",
              sum(x$missing))
    },
    "  as.data.frame() gives a row per hypothesis")
}

#' @method print seq_pvalue_many
#' @export
#' @noRd
print.seq_pvalue_many <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

#' @method as.data.frame seq_pvalue_many
#' @export
#' @noRd
as.data.frame.seq_pvalue_many <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- data.frame(
    hypothesis = names(x$statistic), observed = unname(x$statistic),
    alternative = unname(x$alternative), p.value = unname(x$p.value),
    p_estimate = unname(x$p_estimate),
    p_lower = x$p_interval[, "lower"], p_upper = x$p_interval[, "upper"],
    p_anytime = unname(x$p_anytime),
    anytime_lower = x$p_anytime_interval[, "lower"],
    anytime_upper = x$p_anytime_interval[, "upper"],
    evaluations = unname(x$evaluations), counted = unname(x$counted),
    exceedances = unname(x$exceedances), missing = unname(x$missing),
    stringsAsFactors = FALSE, row.names = row.names
  )
  if (!is.null(x$decision)) out$decision <- unname(x$decision)
  if (!is.null(x$bucket)) out$bucket <- unname(x$bucket)
  out
}

# The p-values in order against the procedure's threshold line (BH's
# alpha i / m, Bonferroni's alpha / m, ...), coloured by decision.
#' @method plot seq_pvalue_many
#' @export
#' @noRd
plot.seq_pvalue_many <- function(x, ...) {
  p <- x$p.value
  m <- length(p)
  ord <- order(p)
  colour <- if (!is.null(x$decision)) {
    c(rejected = "firebrick", "p <= alpha" = "firebrick", "not rejected" = "grey40",
      "p > alpha" = "grey40", undecided = "darkorange")[x$decision[ord]]
  } else "grey40"
  graphics::plot(seq_len(m), p[ord], log = "y", pch = 19, cex = 0.5, col = colour,
                 xlab = "hypotheses, by p-value", ylab = "p-value",
                 main = "p-values of the hypotheses", ...)
  if (x$rule == "decision") {
    line <- switch(x$adjust, BH = , fdr = x$alpha * seq_len(m) / m,
                   BY = x$alpha * seq_len(m) / (m * sum(1 / seq_len(m))),
                   bonferroni = rep(x$alpha / m, m),
                   holm = x$alpha / (m - seq_len(m) + 1),
                   hochberg = x$alpha / (m - seq_len(m) + 1),
                   rep(x$alpha, m))
    graphics::lines(seq_len(m), line, col = "steelblue", lwd = 2)
    graphics::legend("bottomright", bty = "n", cex = 0.8,
                     col = c("firebrick", "grey40", "darkorange", "steelblue"),
                     pch = c(19, 19, 19, NA), lty = c(NA, NA, NA, 1),
                     legend = c("rejected", "not rejected", "undecided",
                                sprintf("%s threshold", x$adjust)))
  }
  invisible(x)
}

# Continuing a run of many hypotheses with more sets: a larger
# `max_samples` for a generator (whose random number stream goes on from
# where the run left it), or a longer list that starts with the same sets.
# The hypotheses the run settled keep their answers; the others go on from
# their counts. Each hypothesis's rule over the counts stops where a fresh
# run would; the multiple-testing decision is read at the continued run's
# block ends, and its guarantee holds at any of them.
#' @method update seq_pvalue_many
#' @export
#' @noRd
update.seq_pvalue_many <- function(object, ..., samples, max_samples) {
  run <- run_to_continue(object, list(...), "a run of many hypotheses",
                         "`max_samples` or `samples`")
  origin <- run$origin
  sets <- NULL
  if (!missing(samples)) refuse_samples(origin)
  if (!missing(max_samples)) origin$n <- more_sets(origin, max_samples)
  if (origin$kind == "list") {
    if (missing(samples)) {
      abort_argument("samples", paste0("`samples` must be given to continue a run on a list: a result ",
                                       "keeps the counts, not the sets."))
    }
    sets <- as_sets(samples)
    if (length(sets) < origin$n) {
      abort_argument("samples", sprintf(paste0("`samples` must be a list that starts with the %d sets ",
                                               "the run used and is at least as long, not %s."),
                                        origin$n, describe(sets)))
    }
    origin$n <- length(sets)
  }
  settings <- run$settings
  source <- open_source(origin, sets)
  source$restore(run$seed)
  rule <- settings$rule
  on.exit(for (r in list(rule, rule$two_sided)) if (!is.null(r$forget)) r$forget())
  continued <- run_many(settings, source, run$state)
  new_seq_pvalue_many(continued, settings, origin, run$conf_level, run$data_name,
                      source$state())
}

#' @name many_hypotheses
#' @title Many hypotheses from the same reference sets
#' @description
#' With \code{observed} of length 2 or more, \code{\link{seq_pvalue}()} tests as many hypotheses on the same reference sets, with a statistic that returns one number per hypothesis.
#' @details
#' With \code{observed} of length m > 1 the run tests m hypotheses from the
#' same reference sets: \code{statistic} returns m numbers per set (with
#' \code{vectorized = TRUE}, a matrix with a row per set of its batch and a
#' column per hypothesis, such as one matrix product for every feature of an
#' expression study), and every set is made and evaluated once, for all
#' hypotheses. If \code{statistic} has an argument \code{active}, it is given
#' the indices of the hypotheses still running and returns their values only.
#' \code{alternative} may give one direction for all or one per hypothesis.
#' The counts are kept per hypothesis; the statistics are not kept.
#'
#' The default rule is then \code{"decision"}: the run stops when the
#' classification of every hypothesis under \code{adjust} at level
#' \code{alpha} is settled with a chance of at most \code{risk} that any of
#' them differs from the classification of the exact p-values (after Gandy and
#' Hahn's MMCTest). Each hypothesis has its confidence sequence at level 1 -
#' \code{risk}/m, so that all of them hold at once; the procedure is monotone,
#' so a hypothesis it rejects at the sequences' upper ends is rejected at the
#' exact p-values, and one it does not reject at their lower ends is not. Such
#' a hypothesis stops counting; the others go on. \code{decision} is
#' \code{"rejected"}, \code{"not rejected"} or \code{"undecided"} (the sets
#' ran out first) per hypothesis. The decision is read at the end of each
#' block of sets (64, then a quarter more than the sets done), the same for
#' per-set and batched runs. \code{"exceedances"} and \code{"buckets"} stop
#' each hypothesis by its own rule, set by set, as a run of it alone would;
#' the tolerance rule follows one statistic's sequence and is refused.
#'
#' The result is a \code{seq_pvalue_many} object with the fields of one
#' result as vectors named after \code{observed} (\code{H1}, \code{H2}, ...
#' without names) and the intervals as matrices with a row per hypothesis;
#' \code{sets} is the number of sets evaluated. It prints as a summary,
#' \code{as.data.frame()} gives a row per hypothesis, and \code{plot()} shows
#' the ordered p-values against the procedure's threshold line.
#' \code{update()} goes on with more sets (a larger \code{max_samples} for a
#' generator, or the list again, longer): the settled hypotheses keep their
#' answers, the others go on from their counts, and each one's own rule stops
#' where a fresh run's would. A parallel run sends each block out as one piece
#' per worker; on a list it is the sequential run, and a statistic with an
#' argument \code{active} is refused there (it would compute all hypotheses
#' anyway).
#' \file{bench/MANY.md} compares a run on 2,000 features with separate runs,
#' 10,000 fixed permutations and a reference of \eqn{10^6}.
#' @seealso
#' \code{\link{seq_pvalue}}
#' @keywords htest
NULL
