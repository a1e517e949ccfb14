WITH RECURSIVE tree (id, parent_id, lvl) AS (
  SELECT id, parent_id, 0 FROM nodes WHERE parent_id IS NULL
  UNION ALL
  SELECT n.id, n.parent_id, t.lvl + 1 FROM nodes n JOIN tree t ON n.parent_id = t.id
), totals AS (SELECT lvl, count(*) cnt FROM tree GROUP BY lvl)
SELECT t.*, (SELECT max(cnt) FROM totals) AS widest FROM totals t
WHERE t.lvl < ? FOR UPDATE WITH LOCK
