/* The floor for the benchmark: the least a native loop must do per element
 * (fetch it, place it in a reusable call, evaluate, read the first double),
 * with no comparison and no stopping rule. Compiled with R CMD SHLIB at
 * benchmark time; never part of the package. */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

SEXP floor_loop(SEXP samples, SEXP statfun, SEXP rho)
{
    R_xlen_t n = Rf_xlength(samples);
    SEXP call = Rf_protect(Rf_lang2(statfun, R_NilValue));
    double acc = 0.0;
    for (R_xlen_t i = 0; i < n; i++) {
        SETCADR(call, VECTOR_ELT(samples, i));
        acc += REAL(Rf_eval(call, rho))[0];
    }
    Rf_unprotect(1);
    return Rf_ScalarReal(acc);
}
