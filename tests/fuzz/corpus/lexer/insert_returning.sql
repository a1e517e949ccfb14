INSERT INTO "Customers" ("Name", NOTE, CREATED, AMOUNT)
VALUES (:name, 'line one
line two', CURRENT_TIMESTAMP, 12345.678)
RETURNING ID, "Name" INTO :new_id, :new_name
