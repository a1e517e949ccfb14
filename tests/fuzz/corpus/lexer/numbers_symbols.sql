select 1, -2, 3.25, .5, 6., 7e10, 8.1E-3, 0x1F, 1,5, a.b, a<>b, a!=b, a^=b, a~=b, a>=b, a<=b, a||b,
       (a+b)*c/d-e, [1:2], {fn now()}, a;b, @x, #y, %z, &w, `back`, \esc, 'unknown $ symbol' $
