print("hello from the sample mod")
