// The colour matrices of the camera RAW decoder and their installers.
#include "codecs/raw/rawmatrix.h"

namespace Kxraw {

namespace {

void SetCoeff(TCameraRAWState& S, const float (&M)[3][4])
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
            S.Coeff[r][c] = M[r][c];
    S.UseCoeff = 1;
}

}  // namespace

void nikon_e950_coeff(TCameraRAWState& S)
{
    static const float M[3][4] = {{-1.936280f, 1.800443f, -1.448486f, 2.584324f},
                                  {1.405365f, -0.524955f, -0.289090f, 0.408680f},
                                  {-1.204965f, 1.082304f, 2.941367f, -1.818705f}};
    SetCoeff(S, M);
}

void sony_rgbe_coeff(TCameraRAWState& S)
{
    static const float M[3][4] = {{1.321918f, 0.000000f, 0.149829f, -0.471747f},
                                  {-0.288764f, 1.129213f, -0.486517f, 0.646067f},
                                  {0.061336f, -0.199343f, 1.138007f, 0.000000f}};
    SetCoeff(S, M);
}

void dc20_coeff(TCameraRAWState& S, float Juice)
{
    static const float My[3][4] = {{2.25f, 0.75f, -1.75f, -0.25f}, {-0.25f, 0.75f, 0.75f, -0.25f},
                                   {-0.25f, -1.75f, 0.75f, 2.25f}};
    static const float Flat[3][4] = {{1, 0, 0, 0}, {0, 0.5f, 0.5f, 0}, {0, 0, 0, 1}};
    float M[3][4];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
            M[r][c] = My[r][c] * Juice + Flat[r][c] * (1 - Juice);
    SetCoeff(S, M);
}

void foveon_coeff(TCameraRAWState& S)
{
    static const float M[3][3] = {{2.0343955f, -0.727533f, -0.3067457f},
                                  {-0.2287194f, 1.231793f, -0.0028293f},
                                  {-0.0086152f, -0.153336f, 1.1617814f}};
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++)
            S.Coeff[r][c] = M[r][c] * S.PreMul[r];
        S.Coeff[r][3] = 0;
    }
    S.UseCoeff = 1;
}

void cmy_coeff(TCameraRAWState& S)
{
    // Red, green and blue responses of the green, magenta, cyan and yellow filters.
    static const double Table[4][3] = {
        {0.11, 0.86, 0.08}, {0.50, 0.29, 0.51}, {0.11, 0.92, 0.75}, {0.81, 0.98, 0.08}};
    double Coeff[3][4] = {};
    for (int Ignore = 0; Ignore < 4; Ignore++) {
        int Col[3];
        for (int i = 0, j = 0; j < 4; j++)
            if (j != Ignore)
                Col[i++] = j;
        // Rows: the three remaining filters; the inverse's columns go to their columns.
        double A[3][6] = {};
        for (int i = 0; i < 3; i++) {
            for (int k = 0; k < 3; k++)
                A[i][k] = Table[Col[i]][k];
            A[i][3 + i] = 1;
        }
        // Gauss-Jordan without pivoting.
        for (int i = 0; i < 3; i++) {
            const double d = A[i][i];
            for (int k = 0; k < 6; k++)
                A[i][k] /= d;
            for (int r = 0; r < 3; r++) {
                if (r == i)
                    continue;
                const double f = A[r][i];
                for (int k = 0; k < 6; k++)
                    A[r][k] -= f * A[i][k];
            }
        }
        // A[.][3..5] is the inverse of the response matrix R (rows filters, columns rgb):
        // rgb x inv gives the filter weights, so inverse row = output colour, column = filter.
        for (int r = 0; r < 3; r++)
            for (int i = 0; i < 3; i++)
                Coeff[r][Col[i]] += A[r][3 + i];
    }
    for (int r = 0; r < 3; r++) {
        double Sum = 0;
        for (int c = 0; c < 4; c++)
            Sum += Coeff[r][c];
        for (int c = 0; c < 4; c++)
            S.Coeff[r][c] = static_cast<float>(Sum != 0 ? Coeff[r][c] / Sum : 0);
    }
    S.UseCoeff = 1;
}

}  // namespace Kxraw
