EXECUTE BLOCK (n INTEGER = :n, prefix VARCHAR(20) = ?)
RETURNS (i INTEGER, s VARCHAR(40))
AS
  DECLARE VARIABLE k INTEGER = 0; /* counts the rows */
BEGIN
  i = 0;
  WHILE (i < n) DO
  BEGIN
    i = i + 1;
    IF (MOD(i, 2) = 0) THEN
    BEGIN
      s = prefix || ':' || i; -- even rows only
      k = k + 1;
      SUSPEND;
    END
    ELSE
    BEGIN
      /* odd rows: nothing, /* not nested */
      s = NULL;
    END
  END
  WHEN ANY DO BEGIN EXCEPTION; END
END
