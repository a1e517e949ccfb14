select first 5 skip 2 distinct a.name, cast(a.price as numeric(18, 4)) from goods a where a.kind in (1, 2, 3)
union all
select b.name, 1.5e-3 from services b where b.name like 'A%' escape '\'
union
select 'it''s', -0.25 from rdb$database
order by 1
