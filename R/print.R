format.seq_pvalue <- function(x, digits = 4L, ...) {
  num <- function(v) format(v, digits = digits)
  header <- "Sequential Monte Carlo p-value"
  if (x$evaluations == 0L) {
    return(c(header, if (identical(x$source, "generator")) {
      "  max_samples = 0: no sets were made, nothing evaluated, no estimate"
    } else {
      "  no reference sets were given: nothing evaluated, no estimate"
    }))
  }
  ci <- x$conf_int
  stopped <- if (x$early_stop) {
    sprintf("early: the estimate moved by less than tol = %s", num(x$tol))
  } else if (!(x$tol > 0)) {
    sprintf("all sets evaluated (early stopping is off: tol = %s)", num(x$tol))
  } else {
    sprintf("all sets evaluated: the estimate never settled within tol = %s",
            num(x$tol))
  }
  c(header,
    sprintf("  p-value:     %s = (b + 1) / (k + 1)", num(x$p_value)),
    sprintf("  estimate:    %s = b / k, %s%% CI [%s, %s] (Clopper-Pearson)",
            num(x$estimate), format(100 * x$conf_level), num(ci[1L]),
            num(ci[2L])),
    sprintf("  counted:     b = %d of k = %d statistics %s",
            x$exceedances, x$evaluations,
            counted_phrase(x$alternative, x$ties, x$observed)),
    if (identical(x$source, "generator")) {
      c(sprintf("  evaluated:   %d of at most %d reference sets (max_samples)",
                x$evaluations, x$n_samples),
        sprintf("  sets made:   %d by the generator", x$sets_made))
    } else {
      sprintf("  evaluated:   %d of %d reference sets", x$evaluations,
              x$n_samples)
    },
    if (!is.na(x$chunks)) {
      sprintf("  computed:    %d statistics in %d parallel pieces (%d past the stop)",
              x$computed, x$chunks, x$computed - x$evaluations)
    },
    sprintf("  stopped:     %s", stopped))
}

print.seq_pvalue <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}
