// Sequential Monte Carlo p-value.
//
// The statistic is R code, and any R call below (Rf_eval, REAL, VECTOR_ELT,
// Rf_asReal, Rf_allocVector) may leave this frame by longjmp when R signals
// an error or the user interrupts. No destructor would run on that road, so
// every local here is trivially destructible (SEXP, double, pointers), and
// nothing is held that R does not own and clean up itself.

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Visibility.h>

#include <cmath>

extern "C" attribute_visible SEXP pvalue(SEXP samples, SEXP statfun, SEXP rho,
                                         SEXP observed, SEXP tol)
{
    // Read the length before anything else: a non-list of positive length
    // must still get as far as its first fetch, where VECTOR_ELT refuses it.
    const R_len_t len = Rf_length(samples);
    const double n = static_cast<double>(len);

    // One call object for the whole run; only its argument slot changes, so
    // the loop itself allocates nothing.
    SEXP call = Rf_protect(Rf_lang2(statfun, R_NilValue));
    SEXP result = Rf_protect(Rf_allocVector(REALSXP, 2));

    // Position, count and estimates are doubles throughout, so that the
    // estimate is exactly m / k in IEEE double arithmetic.
    double position = 0.0;
    double estimate = 2.0;

    if (len > 0) {
        double i = 0.0;
        double m = 0.0;
        double q = 2.0;  // |p - q| >= 1 at the first element: no stop there
        for (;;) {
            SEXP elt = VECTOR_ELT(samples, static_cast<R_xlen_t>(i));
            SETCADR(call, elt);
            SEXP value = Rf_eval(call, rho);
            // REAL() is R's type check: anything but a double vector is an
            // R error. A double vector of length zero has no first element;
            // it counts as NaN, which never exceeds, rather than being read
            // past its end.
            const double *data = REAL(value);
            const double v = Rf_xlength(value) > 0 ? data[0] : R_NaN;

            // Converted anew each time on purpose: the statistic's R code
            // runs between iterations and the contract is per iteration.
            const double s = Rf_asReal(observed);
            // Strict and ordered: ties and NaN never count as exceedances.
            if (v > s) {
                m += 1.0;
            }
            const double t = Rf_asReal(tol);
            const double k = i + 1.0;
            const double p = m / k;

            // Settled: moved by less than tol, and strictly inside (0, 1).
            // Both comparisons are false for NaN, so a NaN tol never stops.
            if (t > std::fabs(p - q) && 0.5 > std::fabs(p - 0.5)) {
                position = i;
                estimate = p;
                break;
            }
            if (n > k) {
                i = k;
                q = p;
            } else {
                position = k;
                estimate = p;
                break;
            }
        }
    }

    double *out = REAL(result);
    out[0] = position;
    out[1] = estimate;
    Rf_unprotect(2);
    return result;
}
