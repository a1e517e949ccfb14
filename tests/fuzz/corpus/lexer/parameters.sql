select * from T where A = :A and B = :"Quoted Name" and C = ? and D = :d1 and E = :e_2
  and F = ?  and G = :A  -- :not_a_param in a comment
  and H = ':not_a_param in a string' and I = :"x"":y" /* ? neither */ and J=:k||:l
