#' @method format seq_pvalue
#' @export
#' @noRd
format.seq_pvalue <- function(x, digits = 4L, ...) {
  num <- function(v) format(v, digits = digits)
  header <- "Sequential Monte Carlo p-value"
  if (x$evaluations == 0L) {
    return(c(header, if (isTRUE(x$partial)) {
      sprintf("  partial:     the run ended by %s before any set was evaluated; update() continues it",
              fault_words(x$fault))
    } else if (identical(x$source, "generator")) {
      "  max_samples = 0: no sets were made, nothing evaluated, no estimate"
    } else {
      "  no reference sets were given: nothing evaluated, no estimate"
    }))
  }
  ci <- x$p_interval
  stopped <- stop_reason(x, num)
  observed <- x$statistic[[1L]]
  c(header,
    if (!is.na(x$data.name)) sprintf("  data:        %s", x$data.name),
    if (!identical(x$method, plain_method[["one"]])) sprintf("  test:        %s", x$method),
    answer_line(x, num),
    sprintf("  p-value:     %s = %s", num(x$p.value), p_value_formula(x)),
    sprintf("  estimate:    %s = %s, %s%% CI [%s, %s] (%s)",
            num(x$p_estimate), estimate_formula(x), format(100 * x$conf_level), num(ci[1L]),
            num(ci[2L]), interval_name(x)),
    sprintf("  anytime:     p-value %s, %s%% confidence sequence [%s, %s], valid at any stop",
            num(x$p_anytime), format(100 * x$conf_level), num(x$p_anytime_interval[1L]),
            num(x$p_anytime_interval[2L])),
    report_line(x),
    sprintf("  counted:     b = %d of k = %d statistics %s",
            x$exceedances, x$counted,
            counted_phrase(x$alternative, x$ties, observed, x$tails)),
    if (isTRUE(x$missing > 0)) {
      sprintf("  missing:     %d of the %d statistics %s NA or NaN (%s), left out of b and k",
              x$missing, x$evaluations, if (x$missing == 1L) "was" else "were",
              format_share(x$missing / x$evaluations))
    },
    if (identical(x$source, "generator")) {
      c(sprintf("  evaluated:   %d of at most %d reference sets (max_samples)",
                x$evaluations, x$n_samples),
        sprintf("  sets made:   %d by the generator", x$computed))
    } else {
      sprintf("  evaluated:   %d of %d reference sets", x$evaluations,
              x$n_samples)
    },
    if (!is.na(x$chunks)) {
      sprintf("  computed:    %d statistics in %d %s (%d %s)",
              x$computed, x$chunks,
              plural(x$chunks, if (isTRUE(attr(x, "run")$settings$parallel)) "parallel piece" else "batch"),
              x$computed - x$evaluations,
              if (isTRUE(x$partial)) "beyond the sets in order" else "past the stop")
    },
    if (isTRUE(x$partial)) {
      sprintf("  partial:     the run ended by %s after %d sets; update() continues it",
              fault_words(x$fault), x$evaluations)
    } else sprintf("  stopped:     %s", stopped))
}

# Which answer to report. A decision or bucket carries its risk. h / k at
# the exceedance rule's stop is a valid p-value (Besag and Clifford), and
# (b + 1) / (k + 1) is for a number of sets fixed in advance; at a stop the
# counts chose it is a little less than valid (?rules). The anytime p-value
# holds at any stop, even one chosen by looking at the result and going on
# with update(), and pays for that by being larger.
report_line <- function(x) {
  # An undecided run's p-value falls on either side of alpha from one run to
  # the next, so what it tells is that p is near alpha, not which side.
  if (identical(x$decision, "undecided") || identical(x$bucket, "undecided")) {
    where <- if (identical(x$decision, "undecided")) {
      sprintf("alpha = %s", format(x$alpha, digits = 4L))
    } else {
      "a threshold"
    }
    return(c(sprintf(paste0("  report:      undecided: %s before p could be told ",
                            "from %s at risk %s: p lies near it;"),
                     if (isTRUE(x$partial)) "the run ended" else "the sets ran out", where,
                     format(x$risk, digits = 4L)),
             sprintf(paste0("               report that, with the %s%% confidence sequence ",
                            "[%s, %s], not the p-value, which falls on either side from ",
                            "run to run; more sets (update()) may settle it"),
                     format(100 * x$conf_level), format(x$p_anytime_interval[1L], digits = 4L),
                     format(x$p_anytime_interval[2L], digits = 4L))))
  }
  what <- if (!is.na(answer_field(x$rule)) && isTRUE(x$early_stop)) {
    sprintf("the %s; the anytime p-value holds at any stop, so is larger",
            answer_field(x$rule))
  } else if (isTRUE(besag_clifford(x$rule, x$early_stop))) {
    "the p-value, valid at this stop; the anytime one holds at any stop, so is larger"
  } else if (!is.null(rule_kinds[[x$rule]]$report) && !isTRUE(x$partial)) {
    rule_kinds[[x$rule]]$report
  } else {
    paste0("the p-value (nearly valid at a stop the counts chose, ?rules); ",
           "the anytime one holds at any stop, so is larger")
  }
  paste0("  report:      ", what)
}

interval_name <- function(x) {
  if (identical(x$alternative, "two.sided")) "Clopper-Pearson, doubled" else "Clopper-Pearson"
}

fault_words <- function(fault) {
  switch(fault, interrupt = "an interrupt", worker = "a failed worker",
         exit = "a way out it could not see (a handler or restart outside it, or a stack overflow)",
         "an error")
}

#' @method print seq_pvalue
#' @export
#' @noRd
print.seq_pvalue <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

# A report of the test, as R's test functions print theirs, with what the
# run was and what the statistics under the null looked like.
#' @method summary seq_pvalue
#' @export
#' @noRd
summary.seq_pvalue <- function(object, ...) {
  values <- object$null_distribution
  null <- if (length(values) && any(!is.na(values))) {
    c(mean = mean(values, na.rm = TRUE), sd = stats::sd(values, na.rm = TRUE),
      stats::quantile(values, c(0, 0.05, 0.5, 0.95, 1), na.rm = TRUE,
                      names = FALSE))
  }
  if (!is.null(null)) {
    names(null) <- c("mean", "sd", "min", "5%", "median", "95%", "max")
  }
  structure(list(result = object, null = null), class = "summary.seq_pvalue")
}

#' @method format summary.seq_pvalue
#' @export
#' @noRd
format.summary.seq_pvalue <- function(x, digits = 4L, ...) {
  res <- x$result
  num <- function(v) format(v, digits = digits)
  observed <- res$statistic[[1L]]
  lines <- c(
    "",
    paste0("        ", res$method),
    "",
    if (!is.na(res$data.name)) paste0("data:  ", res$data.name),
    sprintf("observed statistic = %s, p-value = %s (%s)", num(observed),
            format.pval(res$p.value, digits = digits), p_value_formula(res)),
    sprintf("alternative hypothesis: %s", switch(res$alternative,
      greater = "the statistic is larger than under the null",
      less = "the statistic is smaller than under the null",
      two.sided = "the statistic is larger or smaller than under the null")),
    sprintf("counted: %d of %d statistics %s%s", res$exceedances,
            res$counted, counted_phrase(res$alternative, res$ties, observed, res$tails),
            if (isTRUE(res$missing > 0)) sprintf(" (%d more NA or NaN, left out)",
                                                 res$missing) else ""),
    if (res$evaluations) {
      c(sprintf("Monte Carlo estimate of p, %s: %s", estimate_formula(res),
                num(res$p_estimate)),
        sprintf("%s percent confidence interval of p (%s):",
                format(100 * res$conf_level), interval_name(res)),
        sprintf(" %s %s", num(res$p_interval[1L]), num(res$p_interval[2L])),
        sprintf("valid at any stop: p-value %s, %s percent confidence sequence %s %s",
                num(res$p_anytime), format(100 * res$conf_level),
                num(res$p_anytime_interval[1L]), num(res$p_anytime_interval[2L])),
        if (!is.null(answer_line(res, num))) sub("^ *([a-z]+): +", "\\1: ", answer_line(res, num)))
    },
    sprintf("evaluated %d of %s reference sets; %s", res$evaluations,
            if (identical(res$source, "generator")) {
              paste("at most", res$n_samples)
            } else res$n_samples,
            paste0("stopped: ", stop_reason(res, num)))
  )
  if (!is.null(x$null)) {
    shown <- utils::capture.output(print(signif(x$null, digits)))
    lines <- c(lines, "null distribution of the statistic:", paste0(" ", shown))
  }
  c(lines, "")
}

#' @method print summary.seq_pvalue
#' @export
#' @noRd
print.summary.seq_pvalue <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

# Many hypotheses print as a summary of the run, not m lines:
# as.data.frame() has a row per hypothesis and summary() the smallest
# p-values.
#' @method format seq_pvalue_many
#' @export
#' @noRd
format.seq_pvalue_many <- function(x, digits = 4L, ...) {
  num <- function(v) format(v, digits = digits)
  m <- length(x$p.value)
  evaluated <- x$evaluations > 0L
  used <- range(x$evaluations)
  c(sprintf("Sequential Monte Carlo p-values of %d hypotheses", m),
    if (!is.na(x$data.name)) sprintf("  data:        %s", x$data.name),
    if (!identical(x$method, plain_method[["many"]])) sprintf("  test:        %s", x$method),
    many_answer_line(x, num),
    if (any(evaluated)) {
      sprintf("  p-values:    %s to %s (median %s)", num(min(x$p.value)), num(max(x$p.value)),
              num(stats::median(x$p.value)))
    },
    sprintf("  evaluated:   %d of %s %d reference sets; each hypothesis used %s",
            x$computed, if (identical(x$source, "generator")) "at most" else "the",
            x$n_samples, if (used[[1L]] == used[[2L]]) used[[2L]] else
              sprintf("%d to %d", used[[1L]], used[[2L]])),
    if (!is.na(x$chunks)) {
      sprintf("  computed:    %d sets in %d %s", x$computed, x$chunks,
              plural(x$chunks, if (isTRUE(attr(x, "run")$settings$parallel)) "parallel piece" else "piece"))
    },
    if (any(x$missing > 0)) {
      sprintf("  missing:     %d %s NA or NaN, left out of their hypotheses' counts",
              sum(x$missing), if (sum(x$missing) == 1L) "statistic was" else "statistics were")
    },
    if (isTRUE(x$partial)) {
      sprintf("  partial:     the run ended by %s after %d sets; update() continues it",
              fault_words(x$fault), max(x$evaluations))
    },
    if (!is.null(rule_kinds[[x$rule]]$many_note)) rule_kinds[[x$rule]]$many_note(x),
    "  as.data.frame() gives a row per hypothesis, summary() the smallest p-values")
}

# What the rejections of "discoveries" control, by procedure: what is
# proved, and where the proof needs a dependence that p-values from shared
# reference sets are not proved to have, that it is measured instead
# (?many_hypotheses says why). Each element is a line of the print.
procedure_guarantee <- function(adjust, alpha) {
  shared <- c("p-values from shared reference sets are dependent in a way not proved positive:",
              paste0("the rate is measured, not proved, to hold (?many_hypotheses); ",
                     "\"BY\" is proved for any dependence"))
  switch(adjust,
    BH = , fdr = c(sprintf(paste0("proved: false discovery rate at most %s for independent ",
                                  "or positively dependent p-values"), alpha), shared),
    BY = sprintf("proved: false discovery rate at most %s, whatever the dependence", alpha),
    bonferroni = , holm = sprintf(
      "proved: chance of any false rejection at most %s, whatever the dependence", alpha),
    hochberg = , hommel = c(sprintf(paste0(
      "proved: chance of any false rejection at most %s for independent or positively ",
      "dependent p-values"), alpha), sub("\"BY\" is", "\"holm\" is", shared)),
    none = sprintf("each hypothesis at level %s, nothing across them", alpha))
}

#' @method print seq_pvalue_many
#' @export
#' @noRd
print.seq_pvalue_many <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

# A report of many hypotheses: the run as print() gives it, the spread of
# the p-values and of the sets each hypothesis used, and the hypotheses
# with the smallest p-values.
#' @method summary seq_pvalue_many
#' @export
#' @noRd
summary.seq_pvalue_many <- function(object, n = 10L, ...) {
  n <- check_count(n, "n", lowest = 1)
  quantiles <- function(v) {
    stats::setNames(stats::quantile(v, c(0, 0.25, 0.5, 0.75, 1), names = FALSE),
                    c("min", "25%", "median", "75%", "max"))
  }
  rows <- as.data.frame(object)
  rows <- rows[order(rows$p.value, rows$p_anytime), , drop = FALSE]
  keep <- c("hypothesis", "p.value", "p_lower", "p_upper", "p_anytime", "evaluations",
            intersect(c("decision", "bucket"), names(rows)))
  structure(list(result = object,
                 p.value = quantiles(object$p.value),
                 evaluations = quantiles(object$evaluations),
                 smallest = utils::head(rows[keep], n)),
            class = "summary.seq_pvalue_many")
}

#' @method format summary.seq_pvalue_many
#' @export
#' @noRd
format.summary.seq_pvalue_many <- function(x, digits = 4L, ...) {
  res <- x$result
  show <- function(v) paste0(" ", utils::capture.output(print(signif(v, digits))))
  smallest <- x$smallest
  rownames(smallest) <- NULL
  c(format(res, digits = digits),
    "p-values over the hypotheses:", show(x$p.value),
    "sets used by each hypothesis:", show(x$evaluations),
    sprintf("the %d smallest p-values:", nrow(smallest)),
    utils::capture.output(print(smallest, digits = digits, row.names = FALSE)))
}

#' @method print summary.seq_pvalue_many
#' @export
#' @noRd
print.summary.seq_pvalue_many <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

# A noun as a count of it reads: "1 batch", "3 batches".
plural <- function(n, noun) {
  if (n == 1L) noun else if (grepl("(ch|sh|s|x)$", noun)) paste0(noun, "es") else paste0(noun, "s")
}
