# The decision rule: stop once p's side of alpha is settled with a bounded
# risk, by Gandy's spending boundaries or the confidence sequence's
# (boundary_rule() in rules.R); for many hypotheses, the certified
# classification (many.R).

#' The decision rule: is p at most alpha, with a bounded risk
#'
#' A stopping rule for \code{\link{seq_pvalue}()}, its default for one
#' hypothesis: the run stops as soon as whether p is at most \code{alpha} is
#' settled, with a chance of the wrong answer of at most \code{risk}
#' whatever p is, and reports \code{"p <= alpha"}, \code{"p > alpha"} or,
#' when the sets ran out first, \code{"undecided"}. For many hypotheses it
#' certifies each hypothesis's answer under the multiple-testing procedure
#' \code{adjust} (see \code{\link{many_hypotheses}}).
#' @param alpha the level p (or, for many hypotheses, the procedure
#'   \code{adjust}) is held at, a number strictly between 0 and 1.
#' @param risk the largest chance of a wrong answer, whatever p is, strictly
#'   between 0 and 1.
#' @param boundaries for one hypothesis, \code{"spending"}, Gandy's
#'   boundaries, which need fewer sets, or \code{"sequence"}, those of the
#'   confidence sequence (\sQuote{Answers valid at any stop} in
#'   \code{\link{rules}}). \code{NULL}, the default, takes
#'   \code{"spending"} for a one-sided hypothesis; a two-sided one always
#'   uses the sequence's (giving \code{"spending"} for it is an error), and
#'   many hypotheses are decided from their sequences, for which giving
#'   \code{boundaries} is an error.
#' @param adjust for many hypotheses, the multiple-testing procedure, one of
#'   \code{p.adjust.methods} (\code{"none"} decides each hypothesis on its
#'   own); \code{NULL}, the default, takes \code{"BH"}. An error for one
#'   hypothesis, which has nothing to adjust for.
#' @inherit tolerance return
#' @seealso \code{\link{rules}} for choosing a rule and what each answer
#'   guarantees; \code{\link{tolerance}}, \code{\link{exceedances}},
#'   \code{\link{buckets}}, \code{\link{discoveries}}.
#' @examples
#' x <- c(5.1, 6.4, 4.9, 5.6, 4.4, 3.8, 2.2, 4.9)
#' g <- rep(1:2, each = 4)
#' diff_means <- function(l) mean(x[l == 1]) - mean(x[l == 2])
#' set.seed(1)
#' seq_pvalue(function() sample(g), diff_means, diff_means(g),
#'            rule = decision(alpha = 0.1, risk = 1e-4))$decision
#' decision(boundaries = "sequence")
#' @export
decision <- function(alpha = 0.05, risk = 1e-3, boundaries = NULL, adjust = NULL) {
  alpha <- check_share(alpha, "alpha")
  risk <- check_share(risk, "risk")
  if (!is.null(boundaries)) {
    boundaries <- pick_option(boundaries, "boundaries", c("spending", "sequence"))
  }
  if (!is.null(adjust)) check_adjust(adjust)
  new_rule_recipe("decision", alpha = alpha, risk = risk, boundaries = boundaries,
                  adjust = adjust)
}

decision_rule <- function(alpha, risk, form, sides) {
  t <- alpha / sides
  eps <- risk / sides
  kind <- if (sides == 2) "sequence" else form
  bounds <- boundaries_of(kind, t, eps)
  stopping <- function(k) {
    held <- bounds(max(k))
    cbind(from = c(0L * k, held$upper[k]), to = c(held$lower[k], k))
  }
  answers <- c("p <= alpha", "p > alpha")
  c(boundary_rule("decision", stopping, answers, two_ends = TRUE),
    list(alpha = alpha, risk = risk, boundaries = kind,
         many_bounds = function(at) classification_bounds(at, risk)))
}

# The certified classification's ends of each running hypothesis's p at a
# reading (many.R): its confidence sequence at level 1 - risk / m, the
# smaller tail's at half that for a two-sided one, so that with chance at
# least 1 - risk every sequence holds its p at every set at once.
classification_bounds <- function(at, risk) {
  eps <- risk / at$m
  sides <- ifelse(at$two, 2, 1)
  ends <- robbins_bounds(at$b, at$counted, ifelse(at$two, eps / 2, eps))
  rbind(pmin(1, sides * ends[1L, ]), pmin(1, sides * ends[2L, ]), deparse.level = 0)
}

# The decision rule as the run's hypotheses take it. One hypothesis
# decides with Gandy's boundaries unless told otherwise, a two-sided one
# and many hypotheses with the confidence sequence, whose guarantee holds
# for both tails at once and at every reading; many hypotheses are
# adjusted by BH unless told otherwise.
decision_resolved <- function(recipe, many, two_sided) {
  if (many && !is.null(recipe$boundaries)) {
    abort_argument("boundaries", paste0("`boundaries` applies to one hypothesis; many ",
                                        "hypotheses are decided from their confidence sequences."))
  }
  if (!many && !is.null(recipe$adjust)) {
    abort_argument("adjust", paste0("`adjust` applies only to many hypotheses (`observed` ",
                                    "of length 2 or more); one hypothesis has nothing to adjust for."))
  }
  # Gandy's boundaries are for one tail; a two-sided test is decided from
  # the confidence sequence, which holds for both at once.
  if (!many && two_sided && identical(recipe$boundaries, "spending")) {
    abort_argument("boundaries", paste0("`boundaries` = \"spending\" applies to a one-sided ",
                                        "test; a two-sided one is decided from its confidence ",
                                        "sequence: leave `boundaries` out, or give \"sequence\"."))
  }
  if (many) {
    recipe$boundaries <- "sequence"
    if (is.null(recipe$adjust)) recipe$adjust <- "BH"
  } else if (two_sided || is.null(recipe$boundaries)) {
    recipe$boundaries <- if (two_sided) "sequence" else "spending"
  }
  recipe <- recipe[c("name", "alpha", "risk", "boundaries", "adjust")]
  class(recipe) <- "molvane_rule"
  recipe
}

decision_answer_line <- function(x, num) {
  what <- if (x$decision == "undecided") "undecided" else sub("alpha", num(x$alpha), x$decision)
  sprintf("  decision:    %s (alpha = %s, risk at most %s)", what, num(x$alpha), num(x$risk))
}

# The decisions of many hypotheses counted, as the print says them; the
# certified classification says "undecided" even when there are none.
decision_counts <- function(x) {
  counts <- table(factor(x$decision, c("rejected", "not rejected", "p <= alpha",
                                       "p > alpha", "undecided")))
  counts <- counts[counts > 0 | (names(counts) == "undecided" & x$rule == "decision")]
  paste(sprintf("%s %d", names(counts), counts), collapse = ", ")
}

decision_many_line <- function(x, num) {
  procedure <- if (x$adjust == "none") "each hypothesis" else x$adjust
  c(sprintf("  decision:    %s (%s at alpha = %s, risk at most %s)",
            decision_counts(x), procedure, num(x$alpha), num(x$risk)),
    sprintf(paste0("  guarantee:   certified: with chance at least 1 - %s, every ",
                   "hypothesis classified as the exact p-values classify it"),
            num(x$risk)))
}

# For the certified classification's undecided hypotheses: about how many
# sets in all would settle half of them, and the call that asks for them.
undecided_line <- function(x) {
  if (isTRUE(x$partial)) return(NULL)
  open <- which(x$decision == "undecided")
  if (!length(open) || !identical(x$source, "generator")) return(NULL)
  total <- settling_total(x, open)
  if (!is.finite(total)) {
    return(sprintf(paste0("  undecided:   %d, at the procedure's threshold: no number of ",
                          "sets is sure to settle them"), length(open)))
  }
  shown <- format(signif(total, 2L), big.mark = ",", scientific = FALSE)
  sprintf(paste0("  undecided:   %d; about %s sets in all would settle half of them ",
                 "were their estimates to hold: update(x, max_samples = %s)"),
          length(open), shown, format(signif(total, 2L), scientific = FALSE))
}
