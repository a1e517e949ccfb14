/* leading block comment
   over lines */ select -- a line comment
  1 /* inline */ + 2 /**/ /*/ odd */ as n --
from /* nested /* ? */ rdb$database // slash comment
-- last line without end
